import { isWellFormedJwt, jwtSubject } from './jwt';

const b64url = (text: string) => Buffer.from(text, 'utf8').toString('base64url');
const token = (claims: string, header = '{"alg":"HS256","typ":"JWT"}') => `${b64url(header)}.${b64url(claims)}.c2lnbmF0dXJl`;

// Chosen so that its base64 holds "+" and "/" (base64url "-" and "_") and needs padding.
const awkward = JSON.stringify({ sub: 'user-1', note: '>>>???~~~' , n: 'Zoë' });

describe('jwtSubject', () => {
  it('reads base64url without padding, with - and _, and UTF-8 text', () => {
    const t = token(awkward);
    const middle = t.split('.')[1];
    expect(middle).toMatch(/[-_]/);
    expect(middle.length % 4).not.toBe(0);
    expect(jwtSubject(t)).toBe('user-1');
  });

  it.each([
    ['no sub claim', token('{"role":"authenticated"}')],
    ['empty sub', token('{"sub":""}')],
    ['sub not text', token('{"sub":42}')],
    ['claims not an object', token('["sub"]')],
    ['claims not JSON', `${b64url('{}')}.${b64url('not json')}.x`],
    ['no second dot', `${b64url('{}')}.${b64url('{"sub":"a"}')}`],
    ['no dot at all', 'garbage'],
    ['empty text', ''],
    ['impossible base64 length', 'a.b.c'],
  ])('yields no user for %s', (_name, t) => {
    expect(jwtSubject(t)).toBeNull();
  });
});

describe('isWellFormedJwt', () => {
  it.each([
    ['a normal token', token('{"sub":"u","exp":1}'), true],
    ['a token without sub or exp', token('{}'), true],
    ['two sections', token('{}').split('.').slice(0, 2).join('.'), false],
    ['four sections', `${token('{}')}.x`, false],
    ['an empty signature', `${token('{}').split('.').slice(0, 2).join('.')}.`, false],
    ['a header that is not JSON', `${b64url('hdr')}.${b64url('{}')}.sig`, false],
    ['claims that are not JSON', `${b64url('{}')}.${b64url('x')}.sig`, false],
    ['padding characters', `${b64url('{}')}=.${b64url('{}')}.sig`, false],
  ])('%s → %s', (_name, t, expected) => {
    expect(isWellFormedJwt(t)).toBe(expected);
  });
});
