// Where the signed-in session lives between runs. The refresh token is a long-lived
// secret, so it is kept by the host (the system keyring or a file only this user can
// read) rather than in the page's web storage, which sits in the clear on disk.
// Reads are served from memory after the first one: supabase-js reads the session
// before every request.

import type { SupportedStorage } from '@supabase/supabase-js';
import { invoke } from '../host';

/** The one key the host keeps for us. */
export const SESSION_KEY = 'orvani-session';

/** Error text without anything that could carry the stored value. */
function describe(e: unknown): string {
  return e instanceof Error ? e.message : 'unknown failure';
}

export class HostSessionStore implements SupportedStorage {
  private readonly cache = new Map<string, string | null>();
  private pendingRead: Promise<string | null> | null = null;
  private writes: Promise<void> = Promise.resolve();

  constructor(private readonly hostKey: string = SESSION_KEY) {}

  async getItem(key: string): Promise<string | null> {
    if (this.cache.has(key)) return this.cache.get(key) ?? null;
    // Only the session itself goes to the host; the library's side keys stay in memory.
    if (key !== this.hostKey) return null;
    this.pendingRead ??= this.load();
    return this.pendingRead;
  }

  async setItem(key: string, value: string): Promise<void> {
    this.cache.set(key, value);
    if (key === this.hostKey) await this.write('session_set', { key, value });
  }

  async removeItem(key: string): Promise<void> {
    this.cache.set(key, null);
    if (key === this.hostKey) await this.write('session_remove', { key });
  }

  private async load(): Promise<string | null> {
    const key = this.hostKey;
    let value: string | null = null;
    try {
      const stored = await invoke<unknown>('session_get', { key });
      value = typeof stored === 'string' ? stored : null;
    } catch (e) {
      console.log('session store read failed:', describe(e));
    } finally {
      this.pendingRead = null;
    }
    // A write that happened while the host was answering is newer than its answer.
    if (!this.cache.has(key)) this.cache.set(key, value);
    return this.cache.get(key) ?? null;
  }

  // Host writes keep their order; a failed write leaves the session in memory for this
  // run (refresh tokens are single-use, so the newest pair must not be thrown away).
  private write(cmd: 'session_set' | 'session_remove', args: Record<string, unknown>): Promise<void> {
    const next = this.writes.then(async () => {
      try {
        await invoke(cmd, args);
      } catch (e) {
        console.log(`session store ${cmd === 'session_set' ? 'write' : 'removal'} failed:`, describe(e));
      }
    });
    this.writes = next;
    return next;
  }
}
