// The counter's one client of the hosted project. supabase-js keeps and refreshes the
// session; this class closes the gaps between its behaviour and the counter's needs
// (refresh while minimised, a sign-out that waits for the server, a start that does not
// hang offline, adoption that never throws, change announcements made once).

import {
  createClient,
  isAuthSessionMissingError,
  type AuthChangeEvent,
  type Session,
  type SupabaseClient,
  type SupportedStorage,
} from '@supabase/supabase-js';
import type { ServerSettings } from './config';
import { realtimeOption, type ClientOptions } from './ephemeral';
import { pageFetch, type FetchLike } from '../host';
import { guardedFetch, MEMBERSHIP_NEEDS_USER } from './fetchGuard';
import { isWellFormedJwt, jwtSubject } from './jwt';
import { HostSessionStore, SESSION_KEY } from './sessionStore';
import { checkMembership, isEmailIdentifier, passwordGrant, phoneLogin, type SignInOutcome } from './signIn';

export type { Session } from '@supabase/supabase-js';

export type SessionEvent = 'signedIn' | 'tokenRefreshed' | 'signedOut';
export type SessionListener = (session: Session | null, event: SessionEvent) => void;
export type SignOutResult = 'signedOut' | 'kept';

/** A data-API failure as callers classify it: message, code ('' when none) and HTTP status (0: not sent). */
export interface DataError {
  message: string;
  code: string;
  status: number;
}

export interface MembershipRow {
  org_id: string;
  role: string | null;
}

export interface ServerClientOptions extends ClientOptions {
  /** Where the session is kept; the host's secret store unless a test gives another. */
  storage?: SupportedStorage;
  /** How long the start-up read waits for an expired token to be refreshed while online. */
  startWaitMs?: number;
}

export function dataError(error: { message?: unknown; code?: unknown }, status: number): DataError {
  return {
    message: typeof error.message === 'string' ? error.message : '',
    code: typeof error.code === 'string' ? error.code : '',
    status,
  };
}

function asSession(text: string | null): Session | null {
  if (text === null) return null;
  try {
    const s = JSON.parse(text) as Partial<Session> | null;
    return s !== null &&
      typeof s === 'object' &&
      typeof s.access_token === 'string' &&
      typeof s.refresh_token === 'string' &&
      typeof s.expires_at === 'number'
      ? (s as Session)
      : null;
  } catch {
    return null;
  }
}

// A refresh always rotates the refresh token; the access token alone can come back
// unchanged when the server mints it within the same second.
const sameSession = (a: Session | null, b: Session | null) =>
  a === null || b === null ? a === b : a.access_token === b.access_token && a.refresh_token === b.refresh_token;

const unexpired = (s: Session) => typeof s.expires_at === 'number' && s.expires_at * 1000 > Date.now();

export class ServerClient {
  readonly supabase: SupabaseClient;
  /** Settles when start-up is done and the refresh tick runs. */
  readonly ready: Promise<void>;
  private readonly storage: SupportedStorage;
  private readonly fetch: FetchLike;
  private readonly listeners = new Set<SessionListener>();
  private current: Session | null = null;
  private changes = 0;
  private adopting = 0;
  private disposed = false;

  constructor(
    readonly settings: ServerSettings,
    private readonly options: ServerClientOptions = {},
  ) {
    this.storage = options.storage ?? new HostSessionStore(SESSION_KEY);
    this.fetch = guardedFetch(options.fetch ?? pageFetch, settings);
    this.supabase = createClient(settings.url, settings.anonKey, {
      // A failed read must come back at once; the sync pass decides what to do.
      db: { retry: false },
      auth: {
        storage: this.storage,
        storageKey: SESSION_KEY,
        persistSession: true,
        autoRefreshToken: true,
        detectSessionInUrl: false,
      },
      global: { fetch: this.fetch },
      ...realtimeOption(options),
    });
    this.supabase.auth.onAuthStateChange((event, session) => this.fromLibrary(event, session));
    // In a page the library ticks only while the window is visible; a minimised counter
    // must still keep its session, so the tick is taken over once start-up is done.
    this.ready = this.supabase.auth
      .initialize()
      .then(async () => {
        if (!this.disposed) await this.supabase.auth.startAutoRefresh();
      })
      .catch(() => undefined);
  }

  /** Ends timers and subscriptions (tests, or a client being replaced). */
  async dispose(): Promise<void> {
    this.disposed = true;
    this.listeners.clear();
    await this.ready;
    await this.supabase.auth.dispose();
  }

  // ---- session access -------------------------------------------------------------

  /**
   * The session for deciding the first screen. A stored session whose access token has
   * expired is not handed out while offline: the library would spend ~25 s retrying the
   * refresh first. It keeps trying in the background and announces `tokenRefreshed`
   * when a refresh gets through. Online, the refresh is awaited for a short while.
   */
  async sessionAtStart(online: boolean): Promise<Session | null> {
    const seen = this.changes;
    let session = await this.storedSession();
    if (session !== null && !unexpired(session)) {
      session = online ? await this.sessionWithin(this.options.startWaitMs ?? 3000) : null;
    }
    // An announcement that arrived meanwhile is newer than this read.
    if (this.changes !== seen) return this.current;
    this.current = session;
    return session;
  }

  /**
   * The current session, refreshed first when it expires within 90 s; null when signed
   * out, or when the access token has expired and no refresh has got through yet.
   */
  async getSession(): Promise<Session | null> {
    try {
      const { data } = await this.supabase.auth.getSession();
      return data.session ?? null;
    } catch {
      return null;
    }
  }

  /** The session as stored, without refreshing or waiting for the network. */
  async storedSession(): Promise<Session | null> {
    try {
      return asSession(await this.storage.getItem(SESSION_KEY));
    } catch {
      return null;
    }
  }

  /**
   * Session changes: sign-in, refresh, sign-out. The library repeats SIGNED_IN (at every
   * start and whenever the page becomes visible); a listener hears of a session only
   * when its token pair differs from the last one announced.
   */
  onSessionChange(listener: SessionListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private fromLibrary(event: AuthChangeEvent, session: Session | null): void {
    if (this.adopting > 0) return;
    if (event === 'SIGNED_IN' && session) this.announce(session, 'signedIn');
    else if (event === 'TOKEN_REFRESHED' && session) this.announce(session, 'tokenRefreshed');
    else if (event === 'SIGNED_OUT') this.announce(null, 'signedOut');
  }

  private announce(session: Session | null, event: SessionEvent): void {
    if (sameSession(session, this.current)) return;
    this.current = session;
    this.changes += 1;
    for (const listener of [...this.listeners]) {
      try {
        listener(session, event);
      } catch (e) {
        console.log('session listener failed:', e instanceof Error ? e.message : 'unknown failure');
      }
    }
  }

  private async sessionWithin(ms: number): Promise<Session | null> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<null>((resolve) => {
      timer = setTimeout(() => resolve(null), ms);
    });
    try {
      return await Promise.race([this.getSession(), late]);
    } finally {
      clearTimeout(timer);
    }
  }

  // ---- sign-in ----------------------------------------------------------------------

  /** The whole sign-in flow; nothing is stored unless it ends in `success`. */
  async signIn(identifier: string, password: string): Promise<SignInOutcome> {
    const id = identifier.trim();
    const tokens = isEmailIdentifier(id)
      ? await passwordGrant(this.settings, id, password, this.clientOptions())
      : await phoneLogin(this.settings, id, password, this.clientOptions());
    if (typeof tokens === 'string') return tokens;
    const membership = await checkMembership(
      this.settings,
      tokens.access_token,
      jwtSubject(tokens.access_token),
      this.clientOptions(),
    );
    // A membership that cannot be confirmed right now does not block; the sync pass
    // enforces it afterwards.
    if (membership === 'none') return 'noShop';
    return (await this.adoptSession(tokens.access_token, tokens.refresh_token)) ? 'success' : 'failed';
  }

  /**
   * Takes a token pair as the counter's session: refreshed first when the access token
   * has expired (or has no expiry), else confirmed with the auth API. False on any
   * failure, including tokens the library cannot even parse.
   */
  async adoptSession(accessToken: string, refreshToken: string): Promise<boolean> {
    if (!isWellFormedJwt(accessToken) || refreshToken === '') return false;
    let adopted: Session | null = null;
    this.adopting += 1;
    try {
      const { data, error } = await this.supabase.auth.setSession({
        access_token: accessToken,
        refresh_token: refreshToken,
      });
      if (!error) adopted = data.session;
    } catch {
      adopted = null;
    } finally {
      this.adopting -= 1;
    }
    if (adopted === null) {
      // A background refresh of an older stored session may have landed meanwhile.
      const stored = await this.storedSession();
      if (stored !== null && unexpired(stored)) this.announce(stored, 'tokenRefreshed');
      return false;
    }
    this.announce(adopted, 'signedIn');
    return true;
  }

  /** The clients a sign-in attempt makes share this client's transport. */
  private clientOptions(): ClientOptions {
    return { fetch: this.options.fetch, realtimeTransport: this.options.realtimeTransport };
  }

  // ---- sign-out ---------------------------------------------------------------------

  /**
   * Ends the session on this device. The server is asked first; the local session goes
   * only when it confirms, or answers that the session is unknown to it (401, 403,
   * 404). Offline or on a server fault the user stays signed in.
   */
  async signOutLocal(): Promise<SignOutResult> {
    const stored = await this.storedSession();
    if (stored !== null) {
      try {
        const { error } = await this.supabase.auth.admin.signOut(stored.access_token, 'local');
        // The library turns a 403 "session_not_found" into its own session-missing error.
        const gone = error === null || [401, 403, 404].includes(error.status ?? 0) || isAuthSessionMissingError(error);
        if (!gone) return 'kept';
      } catch {
        return 'kept';
      }
    }
    // A refresh still in flight notices the removal and discards its tokens.
    await this.storage.removeItem(SESSION_KEY);
    this.announce(null, 'signedOut');
    return 'signedOut';
  }

  // ---- membership read of the sync pass ----------------------------------------------

  /**
   * The signed-in user's active membership, read with that user's token set on the
   * request itself, so that it can never go out under the anonymous key.
   */
  async readMembership(session: Session): Promise<{ row: MembershipRow | null; error: DataError | null }> {
    const userId = session.user?.id || jwtSubject(session.access_token);
    if (!userId) return { row: null, error: { message: MEMBERSHIP_NEEDS_USER, code: '', status: 0 } };
    const res = await this.supabase
      .from('org_members')
      .select('org_id,role')
      .eq('user_id', userId)
      .eq('is_active', true)
      .setHeader('Authorization', `Bearer ${session.access_token}`)
      .maybeSingle();
    if (res.error) return { row: null, error: dataError(res.error, res.status) };
    return { row: (res.data as MembershipRow | null) ?? null, error: null };
  }
}
