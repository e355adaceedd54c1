// Sign-in against the local stand-in backend over real HTTP (auth API, data API and the
// HTTPS back office), with the host's session store faked at its command boundary.

import { SESSION_KEY } from './sessionStore';
import { counterClient, grant, memoryHost, signToken, startBackend, type Counter, type DemoBackend, type FaultRule } from '../../tests/support/serverBackend';
import type { MemoryHost } from '../../tests/support/memoryHost';

let b: DemoBackend;
let host: MemoryHost;
let c: Counter;

beforeAll(async () => {
  b = await startBackend();
});
afterAll(async () => {
  await b?.stop();
});
beforeEach(() => {
  host = memoryHost();
  host.install();
  c = counterClient(b, host);
});
afterEach(async () => {
  b.clearFaults();
  await c.client.dispose();
  host.uninstall();
});

const PHONE_TYPED = '0300 1234567';
const phoneLogins = () => c.net.to('/api/auth/phone-login');
const passwordGrants = () => c.net.to('/auth/v1/token').filter((r) => r.url.includes('grant_type=password'));
const membershipReads = () => c.net.to('/rest/v1/org_members');

/** Nothing of a refused attempt may remain. */
async function expectNothingKept() {
  expect(host.values.has(SESSION_KEY)).toBe(false);
  expect(c.events).toEqual([]);
  expect(await c.client.getSession()).toBeNull();
}

describe('sign-in routes', () => {
  it('signs in by email, trimming only the ends, tests membership as the user and keeps the session', async () => {
    expect(await c.client.signIn(`  ${b.demo.email}\n`, b.demo.password)).toBe('success');

    expect(phoneLogins()).toEqual([]);
    const [grantReq] = passwordGrants();
    expect(JSON.parse(grantReq.body!)).toEqual({ email: b.demo.email, password: b.demo.password, gotrue_meta_security: {} });

    const stored = c.hostSession()!;
    expect(stored.user.id).toBe(b.demo.userId);
    expect(stored.refresh_token).toEqual(expect.any(String));
    const [member] = membershipReads();
    expect(member.headers.authorization).toBe(`Bearer ${stored.access_token}`);
    const q = new URL(member.url).searchParams;
    expect([q.get('select'), q.get('user_id'), q.get('is_active')]).toEqual(['org_id', `eq.${b.demo.userId}`, 'eq.true']);

    expect(c.events.map((e) => [e.event, e.session?.user.id])).toEqual([['signedIn', b.demo.userId]]);
    expect((await c.client.getSession())?.access_token).toBe(stored.access_token);
  });

  it('signs in by phone number, sent as typed apart from the ends, with only a JSON content type', async () => {
    expect(await c.client.signIn(` ${PHONE_TYPED} `, b.demo.password)).toBe('success');
    expect(passwordGrants()).toEqual([]);
    const [req] = phoneLogins();
    expect(req.method).toBe('POST');
    expect(new URL(req.url).origin).toBe(new URL(b.dashboardUrl).origin);
    expect(JSON.parse(req.body!)).toEqual({ phone: PHONE_TYPED, password: b.demo.password });
    expect(Object.keys(req.headers)).toEqual(['content-type']);
    expect(req.headers['content-type']).toBe('application/json');
    expect(c.hostSession()?.user.id).toBe(b.demo.userId);
  });

  it.each([
    ['an "@" in the middle goes the email way', '0300@1234567', 'email'],
    ['spaces only are trimmed to nothing and go the phone way', '   ', 'phone'],
  ])('%s', async (_name, identifier, route) => {
    expect(await c.client.signIn(identifier, b.demo.password)).toBe('failed');
    expect(passwordGrants()).toHaveLength(route === 'email' ? 1 : 0);
    expect(phoneLogins()).toHaveLength(route === 'phone' ? 1 : 0);
    if (route === 'phone') expect(JSON.parse(phoneLogins()[0].body!).phone).toBe('');
    await expectNothingKept();
  });
});

describe('sign-in failures', () => {
  it.each<[string, FaultRule | null, string]>([
    ['wrong password (401)', null, 'failed'],
    ['400', { path: '/api/auth/phone-login', status: 400 }, 'failed'],
    ['429', { path: '/api/auth/phone-login', status: 429 }, 'rateLimited'],
    ['500', { path: '/api/auth/phone-login', status: 500 }, 'networkFailed'],
    ['502', { path: '/api/auth/phone-login', status: 502 }, 'networkFailed'],
    ['an empty 200', { path: '/api/auth/phone-login', status: 200, body: '' }, 'networkFailed'],
    ['a 200 that is not JSON', { path: '/api/auth/phone-login', status: 200, body: '<html>portal</html>' }, 'networkFailed'],
    ['a 200 without a refresh token', { path: '/api/auth/phone-login', status: 200, body: { access_token: 'a.b.c' } }, 'networkFailed'],
    ['a dropped connection', { path: '/api/auth/phone-login', drop: 'before' }, 'networkFailed'],
  ])('phone endpoint: %s → %s', async (_name, fault, outcome) => {
    if (fault) b.fault(fault);
    const password = fault ? b.demo.password : 'not-the-password';
    expect(await c.client.signIn(PHONE_TYPED, password)).toBe(outcome);
    expect(membershipReads()).toEqual([]);
    await expectNothingKept();
  });

  it.each<[string, FaultRule | null, string]>([
    ['wrong password', null, 'failed'],
    ['429', { path: '/auth/v1/token', status: 429, body: { code: 'over_request_rate_limit', msg: 'slow down' } }, 'rateLimited'],
    ['503', { path: '/auth/v1/token', status: 503 }, 'networkFailed'],
    ['a dropped connection', { path: '/auth/v1/token', drop: 'before' }, 'networkFailed'],
  ])('email password grant: %s → %s', async (_name, fault, outcome) => {
    if (fault) b.fault(fault);
    const password = fault ? b.demo.password : 'not-the-password';
    expect(await c.client.signIn(b.demo.email, password)).toBe(outcome);
    await expectNothingKept();
  });

  it('refuses with noShop when the user has no active membership, keeping nothing', async () => {
    const member = [b.demo.userId, b.demo.orgId];
    await b.sql('update org_members set is_active = false where user_id = $1 and org_id = $2', member);
    try {
      expect(await c.client.signIn(b.demo.email, b.demo.password)).toBe('noShop');
      expect(membershipReads()).toHaveLength(1);
      await expectNothingKept();
    } finally {
      await b.sql('update org_members set is_active = true where user_id = $1 and org_id = $2', member);
    }
  });

  it('admits the user when the membership test itself fails', async () => {
    b.fault({ path: '/rest/v1/org_members', status: 500 });
    expect(await c.client.signIn(b.demo.email, b.demo.password)).toBe('success');
    expect(c.hostSession()?.user.id).toBe(b.demo.userId);
  });
});

describe('adopting the tokens', () => {
  it('adopts an expired token without a user id by refreshing it, and skips the membership test', async () => {
    const real = await grant(b);
    const noSub = signToken(b, { role: 'authenticated', aud: 'authenticated', exp: Math.floor(Date.now() / 1000) - 60 });
    b.fault({ path: '/api/auth/phone-login', status: 200, body: { access_token: noSub, refresh_token: real.refresh_token } });

    expect(await c.client.signIn(PHONE_TYPED, 'whatever')).toBe('success');
    expect(membershipReads()).toEqual([]);
    expect(c.refreshRequests()).toBe(1);
    const stored = c.hostSession()!;
    expect(stored.user.id).toBe(b.demo.userId);
    expect(stored.refresh_token).not.toBe(real.refresh_token);
    expect(c.events.map((e) => e.event)).toEqual(['signedIn']);
  });

  it.each([
    ['not a JWT', 'not-a-jwt'],
    ['two sections', 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0'],
    ['claims that are not JSON', 'eyJhbGciOiJIUzI1NiJ9.bm90IGpzb24.c2ln'],
    ['a header that is not JSON', 'bm90IGpzb24.eyJzdWIiOiJ4In0.c2ln'],
    ['a signature of impossible length', 'e30.eyJleHAiOjF9.a'],
  ])('refuses a malformed access token (%s) with failed', async (_name, token) => {
    b.fault({ path: '/api/auth/phone-login', status: 200, body: { access_token: token, refresh_token: 'r' } });
    expect(await c.client.signIn(PHONE_TYPED, 'whatever')).toBe('failed');
    await expectNothingKept();
  });
});

describe('the membership read', () => {
  it('is never sent without a user token, and fails rather than finding no row', async () => {
    const res = await c.client.supabase.from('org_members').select('org_id').eq('user_id', b.demo.userId).maybeSingle();
    expect(res.status).toBe(0);
    expect(res.error).not.toBeNull();
    expect(res.data).toBeNull();
    expect(membershipReads()).toEqual([]);
  });

  it('reads the signed-in user`s row with that user`s token', async () => {
    expect(await c.client.signIn(b.demo.email, b.demo.password)).toBe('success');
    const session = (await c.client.getSession())!;
    const { row, error } = await c.client.readMembership(session);
    expect(error).toBeNull();
    expect(row?.org_id).toBe(b.demo.orgId);
    expect(membershipReads().at(-1)?.headers.authorization).toBe(`Bearer ${session.access_token}`);
  });
});
