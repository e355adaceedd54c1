// The auth API and the phone sign-in, over real HTTP with the counter's client.
import { startDevBackend } from './index.mjs';
import { api, bo, client } from './test-support.mjs';

/** @type {import('./index.mjs').DevBackend} */
let b;
/** @type {NonNullable<import('./index.mjs').DevBackend['demo']>} */
let demo;

beforeAll(async () => {
  b = await startDevBackend({ quiet: true, accessTokenSeconds: 600 });
  demo = /** @type {any} */ (b.demo);
});
afterAll(() => b?.stop());

const decode = (/** @type {string} */ jwt) => JSON.parse(Buffer.from(jwt.split('.')[1], 'base64url').toString());

describe('anon key', () => {
  it('is a 208-character HS256 JWT in sections of 36, 127 and 43 that the data API accepts', async () => {
    expect(b.anonKey).toHaveLength(208);
    expect(b.anonKey.split('.').map((s) => s.length)).toEqual([36, 127, 43]);
    expect(decode(b.anonKey).role).toBe('anon');
    const r = await api(b, '/rest/v1/orgs?select=id');
    expect(r.status).toBe(200);
    expect(await r.json()).toEqual([]);
  });

  it('is required by the gateway', async () => {
    const none = await fetch(`${b.apiUrl}/rest/v1/orgs`);
    expect(none.status).toBe(401);
    const wrong = await fetch(`${b.apiUrl}/auth/v1/user`, { headers: { apikey: 'nope' } });
    expect(wrong.status).toBe(401);
  });
});

describe('email sign-in', () => {
  it('answers a session whose token carries the user and expires as configured', async () => {
    const c = client(b);
    const { data, error } = await c.auth.signInWithPassword({ email: demo.email, password: demo.password });
    expect(error).toBeNull();
    const s = /** @type {import('@supabase/supabase-js').Session} */ (data.session);
    expect(s.token_type).toBe('bearer');
    expect(s.user.id).toBe(demo.userId);
    expect(typeof s.refresh_token).toBe('string');
    const claims = decode(s.access_token);
    expect(claims).toMatchObject({ sub: demo.userId, role: 'authenticated', aud: 'authenticated', email: demo.email });
    expect(claims.exp - claims.iat).toBe(600);
    expect(s.expires_at).toBe(claims.exp);
  });

  it.each([
    ['wrong password', (/** @type {any} */ demo) => ({ email: demo.email, password: 'wrong-pass' })],
    ['unknown account', (/** @type {any} */ _demo) => ({ email: 'nobody@orvani.test', password: 'demo-pass-123' })],
    ['email in other case still needs the password', (/** @type {any} */ demo) => ({ email: demo.email.toUpperCase(), password: 'x' })],
  ])('refuses a %s with 400 invalid_credentials', async (_name, creds) => {
    const { data, error } = await client(b).auth.signInWithPassword(creds(demo));
    expect(data.session).toBeNull();
    expect(error?.status).toBe(400);
    expect(error?.code).toBe('invalid_credentials');
  });

  it('accepts the email in any case', async () => {
    const { error } = await client(b).auth.signInWithPassword({ email: demo.email.toUpperCase(), password: demo.password });
    expect(error).toBeNull();
  });
});

describe('refresh tokens', () => {
  it('rotate: each is single-use, the reuse is refused with refresh_token_already_used', async () => {
    const c = client(b);
    const { data } = await c.auth.signInWithPassword({ email: demo.email, password: demo.password });
    const first = /** @type {any} */ (data.session).refresh_token;
    const r1 = await client(b).auth.refreshSession({ refresh_token: first });
    expect(r1.error).toBeNull();
    const second = /** @type {any} */ (r1.data.session).refresh_token;
    expect(second).not.toBe(first);
    expect(decode(/** @type {any} */ (r1.data.session).access_token).sub).toBe(demo.userId);

    const reuse = await client(b).auth.refreshSession({ refresh_token: first });
    expect(reuse.error?.status).toBe(400);
    expect(reuse.error?.code).toBe('refresh_token_already_used');

    // the rotated one still works
    const r2 = await client(b).auth.refreshSession({ refresh_token: second });
    expect(r2.error).toBeNull();
  });

  it('refuses an unknown token', async () => {
    const r = await client(b).auth.refreshSession({ refresh_token: 'not-a-token' });
    expect(r.error?.status).toBe(400);
    expect(r.error?.code).toBe('refresh_token_not_found');
  });

  it('survive a lost answer only once: two concurrent uses give one success', async () => {
    const { data } = await client(b).auth.signInWithPassword({ email: demo.email, password: demo.password });
    const token = /** @type {any} */ (data.session).refresh_token;
    const both = await Promise.all([1, 2].map(() => client(b).auth.refreshSession({ refresh_token: token })));
    expect(both.filter((r) => r.error === null)).toHaveLength(1);
  });
});

describe('user and sign-out', () => {
  it('GET /user answers the user; after logout?scope=local the session is gone', async () => {
    const { data } = await client(b).auth.signInWithPassword({ email: demo.email, password: demo.password });
    const s = /** @type {import('@supabase/supabase-js').Session} */ (data.session);
    const user = await client(b).auth.getUser(s.access_token);
    expect(user.data.user?.id).toBe(demo.userId);

    const out = await api(b, '/auth/v1/logout?scope=local', { method: 'POST', token: s.access_token });
    expect(out.status).toBe(204);
    expect(out.headers.get('x-supabase-api-version')).toBe('2024-01-01');

    const refresh = await client(b).auth.refreshSession({ refresh_token: s.refresh_token });
    expect(refresh.error?.status).toBe(400);
    const after = await client(b).auth.getUser(s.access_token);
    expect(after.data.user).toBeNull();
    expect(after.error).not.toBeNull();
  });

  it('local sign-out leaves the user\'s other sessions alone', async () => {
    const sign = async () => /** @type {any} */ ((await client(b).auth.signInWithPassword({ email: demo.email, password: demo.password })).data.session);
    const [a, other] = [await sign(), await sign()];
    await api(b, '/auth/v1/logout?scope=local', { method: 'POST', token: a.access_token });
    expect((await client(b).auth.refreshSession({ refresh_token: other.refresh_token })).error).toBeNull();
  });

  it.each([
    ['no token', undefined, 401],
    ['an expired token', 'expired', 403],
    ['a token signed with another secret', 'foreign', 403],
  ])('GET /user with %s is refused', async (_n, kind, status) => {
    const token = kind === 'expired'
      ? b.mintAccessToken({ userId: demo.userId, expiresInSeconds: -10 })
      : kind === 'foreign' ? b.mintAccessToken({ userId: demo.userId }).replace(/.{4}$/, 'AAAA') : undefined;
    const r = await fetch(`${b.apiUrl}/auth/v1/user`, {
      headers: { apikey: b.anonKey, ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    });
    expect(r.status).toBe(status);
  });

  it('an expired token is refused by the data API with PGRST301 (401)', async () => {
    // the data API allows 30 s of clock skew
    const token = b.mintAccessToken({ userId: demo.userId, expiresInSeconds: -60 });
    const { error, status } = await client(b, token).from('orgs').select('id');
    expect(status).toBe(401);
    expect(error?.code).toBe('PGRST301');
  });
});

describe('phone sign-in on the back office', () => {
  it.each([
    ['+923001234567'], ['03001234567'], ['0300-1234567'], ['+92 300 1234567'], ['923001234567'],
  ])('normalises %s and answers the same session JSON as the auth API', async (phone) => {
    const r = await bo(b, '/api/auth/phone-login', { method: 'POST', body: { phone, password: demo.password } });
    expect(r.status).toBe(200);
    const s = r.json();
    expect(typeof s.access_token).toBe('string');
    expect(typeof s.refresh_token).toBe('string');
    expect(s.user.id).toBe(demo.userId);
    expect(decode(s.access_token).sub).toBe(demo.userId);
    // the pair is a real session: it refreshes through the auth API
    expect((await client(b).auth.refreshSession({ refresh_token: s.refresh_token })).error).toBeNull();
  });

  it.each([
    ['wrong password', 401, { phone: '+923001234567', password: 'nope' }],
    ['unknown number', 401, { phone: '+923009999999', password: 'demo-pass-123' }],
    ['number that is no phone number', 401, { phone: 'abc', password: 'demo-pass-123' }],
    ['missing password', 400, { phone: '+923001234567' }],
    ['body that is not JSON', 400, 'phone=1'],
  ])('answers a %s with %i', async (_n, status, body) => {
    const r = await bo(b, '/api/auth/phone-login', { method: 'POST', body });
    expect(r.status).toBe(status);
  });
});

describe('rate limiting', () => {
  afterAll(() => b.setSignInRateLimit({ max: 100, windowMs: 60000 }));

  it('answers 429 after too many sign-in attempts from one address, on both paths', async () => {
    b.setSignInRateLimit({ max: 3, windowMs: 60000 });
    for (let i = 0; i < 3; i++) {
      const r = await client(b).auth.signInWithPassword({ email: demo.email, password: 'wrong' });
      expect(r.error?.status).toBe(400);
    }
    const limited = await client(b).auth.signInWithPassword({ email: demo.email, password: demo.password });
    expect(limited.error?.status).toBe(429);
    expect(limited.error?.code).toBe('over_request_rate_limit');
    const phone = await bo(b, '/api/auth/phone-login', { method: 'POST', body: { phone: demo.phone, password: demo.password } });
    expect(phone.status).toBe(429);
  });

  it('lets attempts through again after the window', async () => {
    b.setSignInRateLimit({ max: 1, windowMs: 200 });
    await client(b).auth.signInWithPassword({ email: demo.email, password: 'wrong' });
    expect((await client(b).auth.signInWithPassword({ email: demo.email, password: demo.password })).error?.status).toBe(429);
    await new Promise((r) => setTimeout(r, 250));
    expect((await client(b).auth.signInWithPassword({ email: demo.email, password: demo.password })).error).toBeNull();
  });
});

describe('CORS', () => {
  it.each([
    ['API', (/** @type {RequestInit} */ init) => fetch(`${b.apiUrl}/rest/v1/products?select=id`, init)],
    ['back office', (/** @type {RequestInit} */ init) => bo(b, '/api/desktop/nav', /** @type {any} */ (init))],
  ])('the %s answers preflights for app://localhost only', async (_n, send) => {
    const ask = (/** @type {string} */ origin) => send({
      method: 'OPTIONS',
      headers: { Origin: origin, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'authorization, apikey, x-client-info' },
    });
    const ok = await ask('app://localhost');
    const h = (/** @type {any} */ r, /** @type {string} */ k) => (r.headers.get ? r.headers.get(k) : r.headers[k]) ?? null;
    expect(ok.status).toBe(204);
    expect(h(ok, 'access-control-allow-origin')).toBe('app://localhost');
    expect(h(ok, 'access-control-allow-headers')).toMatch(/authorization/);
    const evil = await ask('https://evil.example');
    expect(h(evil, 'access-control-allow-origin')).toBeNull();
  });

  it('real answers carry the origin and expose Content-Range', async () => {
    const r = await api(b, '/rest/v1/products?select=id&limit=1', { headers: { Origin: 'app://localhost', Prefer: 'count=exact' } });
    expect(r.headers.get('access-control-allow-origin')).toBe('app://localhost');
    expect(r.headers.get('access-control-expose-headers')).toMatch(/Content-Range/);
    expect(r.headers.get('content-range')).toMatch(/^\*\/0$|^0-0\/\d+$|^\*\/\d+$/);
  });
});
