// @vitest-environment jsdom
// Keeping and ending the session against the local stand-in backend over real HTTP.
// The page environment matters here: supabase-js behaves as it does in the webview
// (visibility handling, browser-style start-up).

import type { Session } from '@supabase/supabase-js';
import { SESSION_KEY } from './sessionStore';
import { counterClient, grant, memoryHost, spend, startBackend, type Counter, type DemoBackend, type FaultRule } from '../../tests/support/serverBackend';
import type { MemoryHost } from '../../tests/support/memoryHost';

let b: DemoBackend;
let host: MemoryHost;
const clients: Counter[] = [];

beforeAll(async () => {
  b = await startBackend();
});
afterAll(async () => {
  await b?.stop();
});
beforeEach(() => {
  host = memoryHost();
  host.install();
});
afterEach(async () => {
  b.clearFaults();
  await Promise.all(clients.splice(0).map((c) => c.client.dispose()));
  host.uninstall();
});

const now = () => Math.floor(Date.now() / 1000);

/** A counter started over a host that already holds this session (a restart). */
function startWith(session: Session | null): Counter {
  if (session) host.values.set(SESSION_KEY, JSON.stringify(session));
  const c = counterClient(b, host);
  clients.push(c);
  return c;
}

describe('refreshing', () => {
  it('refreshes a session close to expiry before handing it out, once for all who ask', async () => {
    const first = await grant(b);
    const c = startWith(first);
    await c.client.sessionAtStart(true);
    await c.client.ready;
    await c.putSession({ ...first, expires_at: now() + 60 });

    const seen = await Promise.all(Array.from({ length: 5 }, () => c.client.getSession()));

    expect(c.refreshRequests()).toBe(1);
    const pairs = new Set(seen.map((s) => s?.refresh_token));
    expect(pairs.size).toBe(1);
    expect(pairs.has(first.refresh_token)).toBe(false);
    // the rotated pair is what the host keeps; the old refresh token is spent
    expect(c.hostSession()?.refresh_token).toBe(seen[0]?.refresh_token);
    expect(await spend(b, first.refresh_token)).toBe(400);
    expect(c.events.map((e) => e.event)).toEqual(['tokenRefreshed']);
  });

  it('keeps a session whose refresh is refused while its access token is still valid', async () => {
    const s = await grant(b);
    await spend(b, s.refresh_token);
    const c = startWith({ ...s, expires_at: now() + 60 });
    const got = await c.client.getSession();
    expect(got?.access_token).toBe(s.access_token);
    expect(c.hostSession()?.access_token).toBe(s.access_token);
    expect(c.events.some((e) => e.event === 'signedOut')).toBe(false);
  });

  it('signs out when the refresh is refused after the access token has expired', async () => {
    const c = startWith(null);
    expect(await c.client.signIn(b.demo.email, b.demo.password)).toBe('success');
    const s = c.hostSession()!;
    await spend(b, s.refresh_token);
    await c.putSession({ ...s, expires_at: now() - 10 });

    expect(await c.client.getSession()).toBeNull();
    expect(host.values.has(SESSION_KEY)).toBe(false);
    expect(c.events.map((e) => e.event)).toEqual(['signedIn', 'signedOut']);
  });

  it('keeps an expired session through server errors, and a later start refreshes it', { timeout: 90000 }, async () => {
    const s = await grant(b);
    const expired = { ...s, expires_at: now() - 10 };
    b.fault({ path: '/auth/v1/token', status: 503, times: 1000 });
    const c = startWith(expired);

    // the library retries for most of a 30 s tick before giving up on this attempt
    expect(await c.client.getSession()).toBeNull();
    expect(c.refreshRequests()).toBeGreaterThan(1);
    expect(c.hostSession()?.refresh_token).toBe(s.refresh_token);
    expect(c.events).toEqual([]);

    b.clearFaults();
    await c.client.dispose();
    const again = startWith(null);
    const back = await again.client.sessionAtStart(true);
    expect(back?.user.id).toBe(b.demo.userId);
    expect(back?.refresh_token).not.toBe(s.refresh_token);
  });

  it('keeps refreshing while the window is hidden', async () => {
    const visibility = (state: DocumentVisibilityState) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
      document.dispatchEvent(new Event('visibilitychange', { bubbles: true }));
    };
    visibility('visible');
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    try {
      const s = await grant(b);
      const c = startWith(s);
      await c.client.sessionAtStart(true);
      await c.client.ready;
      visibility('hidden');
      // outside the 90 s hand-out margin, inside the tick's four-tick window
      await c.putSession({ ...s, expires_at: now() + 100 });
      vi.advanceTimersByTime(30000);
      const refreshed = await c.waitFor('tokenRefreshed', 10000);
      expect(refreshed?.refresh_token).not.toBe(s.refresh_token);
      expect(c.refreshRequests()).toBe(1);
    } finally {
      vi.useRealTimers();
      visibility('visible');
    }
  });
});

describe('the first session at start', () => {
  it('hands out a valid stored session at once and does not announce it again', async () => {
    const s = await grant(b);
    const c = startWith(s);
    const got = await c.client.sessionAtStart(false);
    expect(got?.access_token).toBe(s.access_token);
    await c.client.ready;
    expect(c.events).toEqual([]);
    expect(c.net.sent).toEqual([]);
  });

  it('offline with an expired token: no session at once, and the session arrives when a refresh gets through', async () => {
    const s = await grant(b);
    b.fault({ path: '/auth/v1/token', drop: 'before', times: 2 });
    const c = startWith({ ...s, expires_at: now() - 10 });
    const t0 = performance.now();
    expect(await c.client.sessionAtStart(false)).toBeNull();
    expect(performance.now() - t0).toBeLessThan(1000);

    const arrived = await c.waitFor('tokenRefreshed');
    expect(arrived?.user.id).toBe(b.demo.userId);
    expect(c.refreshRequests()).toBe(3);
    expect(c.hostSession()?.access_token).toBe(arrived?.access_token);
  });

  it('online with an expired token: waits for the refresh', async () => {
    const s = await grant(b);
    const c = startWith({ ...s, expires_at: now() - 10 });
    const got = await c.client.sessionAtStart(true);
    expect(got?.user.id).toBe(b.demo.userId);
    expect(got?.refresh_token).not.toBe(s.refresh_token);
  });
});

describe('signing out', () => {
  it.each<[string, FaultRule | null, 'signedOut' | 'kept']>([
    ['the server confirms', null, 'signedOut'],
    ['401', { path: '/auth/v1/logout', status: 401 }, 'signedOut'],
    ['403', { path: '/auth/v1/logout', status: 403 }, 'signedOut'],
    ['403 session not found', { path: '/auth/v1/logout', status: 403, body: { error_code: 'session_not_found', msg: 'gone' } }, 'signedOut'],
    ['404', { path: '/auth/v1/logout', status: 404 }, 'signedOut'],
    ['offline', { path: '/auth/v1/logout', drop: 'before' }, 'kept'],
    ['500', { path: '/auth/v1/logout', status: 500 }, 'kept'],
    ['502', { path: '/auth/v1/logout', status: 502 }, 'kept'],
  ])('%s → %s', async (_name, fault, expected) => {
    const s = await grant(b);
    const c = startWith(s);
    await c.client.sessionAtStart(true);
    await c.client.ready;
    if (fault) b.fault(fault);

    expect(await c.client.signOutLocal()).toBe(expected);

    const [logout] = c.net.to('/auth/v1/logout');
    expect(new URL(logout.url).search).toBe('?scope=local');
    expect(logout.headers.authorization).toBe(`Bearer ${s.access_token}`);
    if (expected === 'kept') {
      expect(c.hostSession()?.refresh_token).toBe(s.refresh_token);
      expect((await c.client.getSession())?.access_token).toBe(s.access_token);
      expect(c.events).toEqual([]);
    } else {
      expect(host.values.has(SESSION_KEY)).toBe(false);
      expect(await c.client.getSession()).toBeNull();
      expect(c.events.map((e) => e.event)).toEqual(['signedOut']);
    }
    if (!fault) expect(await spend(b, s.refresh_token)).toBe(400);
  });
});
