// Types of index.mjs, so the TypeScript tests import the stand-in directly.
import type { DemoSeed, SqlFn } from './seed.mjs';

export interface DevBackendOptions {
  /** port of the data/auth API; 0 (default) picks a free one */
  apiPort?: number;
  /** port of the HTTPS back office; 0 (default) picks a free one */
  backOfficePort?: number;
  /** 'demo' (default): the demo shops; 'empty': schema only */
  seed?: 'demo' | 'empty';
  /** no progress or child log lines on stderr */
  quiet?: boolean;
  /** lifetime of access tokens (default 3600) */
  accessTokenSeconds?: number;
  /** at least 32 characters; fixes the anon key (default: random) */
  jwtSecret?: string;
  /** sign-in attempts per client address and window (default 100 per 60 s) */
  signInRateLimit?: { max: number; windowMs: number };
  /** page origins allowed besides app://localhost and the back office */
  corsOrigins?: string[];
  /** copy a cached cluster that already holds the schema instead of running initdb (default true) */
  clusterTemplate?: boolean;
}

/** What the next matching requests get instead of (or before) their real answer. */
export interface FaultRule {
  /** path prefix, e.g. '/rest/v1/rpc/ingest_offline_bill' */
  path: string;
  /** only this method (preflights never match unless 'OPTIONS') */
  method?: string;
  /** how many matching requests it applies to (default 1) */
  times?: number;
  status?: number;
  /** body of that answer (an object is sent as JSON) */
  body?: unknown;
  delayMs?: number;
  /** close the connection without an answer, before or after handling the request */
  drop?: 'before' | 'after';
}

/** What a test asks the download host to get wrong; see lib/releases.mjs. */
export type ReleaseFlaw = 'signature' | 'archive' | 'key' | 'truncated';

/** The download host: /latest.json and the release files it names. */
export interface ReleaseShelf {
  /** Signs `archive` with the demo signing key and offers it as `version`. */
  publish(o: { version: string; archive: Buffer; notes?: string; flaw?: ReleaseFlaw }): void;
  /** Serves latest.json and the files of a folder written by scripts/release.sh. */
  serveFolder(dir: string): void;
  /** Nothing offered: /latest.json answers 404. */
  clear(): void;
  /** Requests seen so far. */
  hits: { manifest: number; files: number };
}

/** A running stand-in; `Demo` is the demo seed, or null when started with `seed: 'empty'`. */
export interface DevBackend<Demo extends DemoSeed | null = DemoSeed | null> {
  /** http://127.0.0.1:<port>; data API under /rest/v1, auth API under /auth/v1 */
  apiUrl: string;
  /** https://localhost:<port> */
  backOfficeUrl: string;
  /** backOfficeUrl + /en/dashboard */
  dashboardUrl: string;
  /** CA certificate that signed the back office's certificate */
  caCertPath: string;
  caCertPem: string;
  /** the 208-character public key */
  anonKey: string;
  jwtSecret: string;
  demo: Demo;
  /** runs SQL as superuser (timestamps come back as text, bigint as number) */
  sql: SqlFn;
  /** answers the rule's id */
  fault(rule: FaultRule): number;
  clearFaults(): void;
  /** also resets the counts */
  setSignInRateLimit(o: { max: number; windowMs: number }): void;
  /** a signed token (negative lifetime: expired) */
  mintAccessToken(o: { userId: string; sessionId?: string | null; email?: string | null; expiresInSeconds?: number }): string;
  /** tells the data API to reread the schema */
  reloadSchema(): Promise<void>;
  /** what the download host serves */
  releases: ReleaseShelf;
  pids: { postgres: number; postgrest: number };
  /** the temporary directory it removes at stop() */
  tempDir: string;
  /** safe to call twice */
  stop(): Promise<void>;
}

/** Starts the whole stand-in. Resolves once every part answers. */
export function startDevBackend(opts: DevBackendOptions & { seed: 'empty' }): Promise<DevBackend<null>>;
export function startDevBackend(opts?: DevBackendOptions & { seed?: 'demo' }): Promise<DevBackend<DemoSeed>>;
export function startDevBackend(opts?: DevBackendOptions): Promise<DevBackend>;
