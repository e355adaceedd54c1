// Starts the local stand-in backend for server tests and builds clients against it the
// way the counter does, with a fake host underneath for the session store.

import crypto from 'node:crypto';
import WebSocket from 'ws';
import { startDevBackend, type DevBackend, type DevBackendOptions, type FaultRule } from '../../dev-backend/index.mjs';
import type { DemoSeed } from '../../dev-backend/seed.mjs';
import { ServerClient, type ServerClientOptions, type Session, type SessionEvent } from '../../ui/server/client';
import type { ServerSettings } from '../../ui/server/config';
import { HostSessionStore, SESSION_KEY } from '../../ui/server/sessionStore';
import { testFetch, type TestFetch } from './caFetch';
import { memoryHost, type MemoryHost } from './memoryHost';

export type { DevBackend, DevBackendOptions, FaultRule };
/** The stand-in with its demo seed. */
export type DemoBackend = DevBackend<DemoSeed>;

/** The stand-in, quiet; with the demo seed unless the options say otherwise. */
export function startBackend(): Promise<DemoBackend>;
export function startBackend(opts: DevBackendOptions): Promise<DevBackend>;
export function startBackend(opts: DevBackendOptions = {}): Promise<DevBackend> {
  return startDevBackend({ quiet: true, ...opts });
}

export function settingsOf(b: DevBackend): ServerSettings {
  return { url: b.apiUrl, anonKey: b.anonKey, backOfficeUrl: b.dashboardUrl };
}

/** An HS256 token signed like the backend's own, with exactly the given claims. */
export function signToken(b: DevBackend, claims: Record<string, unknown>): string {
  const enc = (o: object) => Buffer.from(JSON.stringify(o)).toString('base64url');
  const head = `${enc({ alg: 'HS256', typ: 'JWT' })}.${enc(claims)}`;
  return `${head}.${crypto.createHmac('sha256', b.jwtSecret).update(head).digest('base64url')}`;
}

/** A password grant made outside any client under test. */
export async function grant(b: DemoBackend): Promise<Session> {
  const res = await fetch(`${b.apiUrl}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: b.anonKey, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: b.demo.email, password: b.demo.password }),
  });
  if (!res.ok) throw new Error(`grant failed: ${res.status}`);
  return (await res.json()) as Session;
}

/** Spends a refresh token, as another device holding it would. */
export async function spend(b: DevBackend, refreshToken: string): Promise<number> {
  const res = await fetch(`${b.apiUrl}/auth/v1/token?grant_type=refresh_token`, {
    method: 'POST',
    headers: { apikey: b.anonKey, 'Content-Type': 'application/json' },
    body: JSON.stringify({ refresh_token: refreshToken }),
  });
  await res.arrayBuffer();
  return res.status;
}

export interface Counter {
  client: ServerClient;
  net: TestFetch;
  store: HostSessionStore;
  events: { event: SessionEvent; session: Session | null }[];
  /** The session as the host holds it. */
  hostSession(): Session | null;
  /** Replaces the stored session (as if it had been saved so). */
  putSession(session: Session): Promise<void>;
  refreshRequests(): number;
  /** Waits (real time) until an event of that kind has been announced. */
  waitFor(event: SessionEvent, ms?: number): Promise<Session | null>;
}

/** A counter's client over the given fake host (a restart reuses the host). */
export function counterClient(b: DevBackend, host: MemoryHost, options: ServerClientOptions = {}): Counter {
  const net = testFetch(b.caCertPem);
  const store = new HostSessionStore();
  const client = new ServerClient(settingsOf(b), { fetch: net.fetch, realtimeTransport: WebSocket, storage: store, ...options });
  const events: Counter['events'] = [];
  client.onSessionChange((session, event) => events.push({ event, session }));
  return {
    client,
    net,
    store,
    events,
    hostSession: () => {
      const text = host.values.get(SESSION_KEY);
      return text === undefined ? null : (JSON.parse(text) as Session);
    },
    putSession: (session) => store.setItem(SESSION_KEY, JSON.stringify(session)),
    refreshRequests: () => net.to('/auth/v1/token').filter((r) => r.url.includes('grant_type=refresh_token')).length,
    waitFor: async (event, ms = 15000) => {
      const until = Date.now() + ms;
      for (;;) {
        const hit = events.find((e) => e.event === event);
        if (hit) return hit.session;
        if (Date.now() > until) throw new Error(`no ${event} within ${ms} ms`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
  };
}

export { memoryHost };
