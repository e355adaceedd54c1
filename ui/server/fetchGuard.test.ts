import type { FetchLike } from '../host';
import { guardedFetch, MEMBERSHIP_NEEDS_USER } from './fetchGuard';

const settings = { url: 'https://project.example', anonKey: 'anon.key.value', backOfficeUrl: '' };
const b64url = (o: object) => Buffer.from(JSON.stringify(o)).toString('base64url');
const userToken = `${b64url({ alg: 'HS256' })}.${b64url({ sub: 'u-1', role: 'authenticated' })}.sig`;
const anonToken = `${b64url({ alg: 'HS256' })}.${b64url({ role: 'anon' })}.sig`;

function server(status = 200) {
  const seen: string[] = [];
  const base: FetchLike = async (input) => {
    seen.push(String(input));
    return new Response(status === 204 ? null : '[]', { status });
  };
  return { seen, base };
}

describe('guardedFetch', () => {
  const members = `${settings.url}/rest/v1/org_members?select=org_id&user_id=eq.u-1`;

  it.each([
    ['no Authorization header', undefined],
    ['the anonymous key', `Bearer ${settings.anonKey}`],
    ['a token without a user', `Bearer ${anonToken}`],
    ['a header that is not a bearer', `Basic ${userToken}`],
  ])('never sends a membership read with %s', async (_name, authorization) => {
    const { seen, base } = server();
    const send = guardedFetch(base, settings);
    const headers = new Headers(authorization ? { Authorization: authorization } : {});
    await expect(send(members, { headers })).rejects.toThrow(MEMBERSHIP_NEEDS_USER);
    expect(seen).toEqual([]);
  });

  it("sends membership reads with the user's token, and other reads as they are", async () => {
    const { seen, base } = server();
    const send = guardedFetch(base, settings);
    await send(members, { headers: { Authorization: `Bearer ${userToken}` } });
    await send(`${settings.url}/rest/v1/org_members_archive?select=x`, {});
    await send(`${settings.url}/rest/v1/products?select=id`, { headers: { Authorization: `Bearer ${settings.anonKey}` } });
    expect(seen).toHaveLength(3);
  });

  it.each([
    [`${settings.url}/auth/v1/token?grant_type=refresh_token`, 507, 'thrown'],
    [`${settings.url}/auth/v1/logout?scope=local`, 599, 'thrown'],
    [`${settings.url}/auth/v1/token?grant_type=refresh_token`, 503, 503],
    [`${settings.url}/auth/v1/token?grant_type=refresh_token`, 400, 400],
    [`${settings.url}/rest/v1/products`, 507, 507],
  ])('%s answering %s → %s', async (url, status, expected) => {
    const send = guardedFetch(server(status).base, settings);
    const outcome = await send(url, { method: 'POST' }).then(
      (r) => r.status,
      (e: unknown) => (e instanceof TypeError ? 'thrown' : 'other'),
    );
    expect(outcome).toBe(expected);
  });
});
