// A short-lived client for one sign-in attempt. It keeps nothing, refreshes nothing and
// has its own storage key, so it can never touch the counter's stored session.

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import type { ServerSettings } from './config';
import { pageFetch, type FetchLike } from '../host';
import { guardedFetch } from './fetchGuard';

export interface ClientOptions {
  /** Carries every HTTP request (tests pass one that trusts the local back office). */
  fetch?: FetchLike;
  /** A WebSocket constructor for runtimes without one (Node 20); no socket is opened. */
  realtimeTransport?: unknown;
}

export const EPHEMERAL_STORAGE_KEY = 'orvani-ephemeral';

export function realtimeOption(options: ClientOptions): { realtime?: { transport: never } } {
  return options.realtimeTransport ? { realtime: { transport: options.realtimeTransport as never } } : {};
}

export class EphemeralClient {
  readonly supabase: SupabaseClient;

  /** Without a token for the password grant; with one to read as that user. */
  constructor(settings: ServerSettings, accessToken: string | null = null, options: ClientOptions = {}) {
    this.supabase = createClient(settings.url, settings.anonKey, {
      db: { retry: false },
      auth: {
        persistSession: false,
        autoRefreshToken: false,
        detectSessionInUrl: false,
        storageKey: EPHEMERAL_STORAGE_KEY,
      },
      global: {
        fetch: guardedFetch(options.fetch ?? pageFetch, settings),
        ...(accessToken !== null ? { headers: { Authorization: `Bearer ${accessToken}` } } : {}),
      },
      ...realtimeOption(options),
    });
  }

  /** Waits for the client's start-up so that nothing it registers outlives it. */
  async dispose(): Promise<void> {
    await this.supabase.auth.initialize();
    await this.supabase.auth.dispose();
  }
}
