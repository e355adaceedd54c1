// The synchronisation pass: membership, change of shop, bill upload, shop row, data
// reset, catalog pull, customer balances, strictly in that order and one pass at a
// time. Every failure becomes the pass's result; nothing is thrown to the caller.
//
// The write order makes an interrupted pass safe. A table's cursor is stored only after
// all of its pages, so a pass cut short pulls those pages again, and whole-row
// replacement makes the repeat harmless. A group of pages is written as one statement,
// so one transaction: a cut keeps all of it or none, and a sale made meanwhile commits on
// its own between two groups, never inside one that could roll back.

import type { Session, SupabaseClient } from '@supabase/supabase-js';
import * as localStore from '../store';
import { META, NO_SHOP_ID, SHOP_BOUND_META_KEYS, type ShopOwnedTable } from '../store';
import { orderCatalog } from '../store/catalog';
import { UploadBackoff, pushPendingBills, hostAppVersion, type OutboxDeps, type PushResult } from '../outbox/queue';
import { snapshotBalances } from './balances';
import type { DataError, MembershipRow } from './client';
import { backOfficeOrigin } from './config';
import { START_CURSOR, advanceCursor, cursorFilter, cursorText, parseCursor, validId, validTs, type SyncCursor } from './cursor';
import { pageFetch, type FetchLike } from '../host';
import { serverClient } from './index';
import { fetchShopRow, readSaleBillFormat, writeShopRow } from './shopRefresh';

export type SyncResult =
  | { ok: true; pulled: number; pushed: number; rejectedBills: number; balancesError?: string }
  | { ok: false; error: string };

export const PAGE_SIZE = 1000;
/**
 * The most pages written as one statement during a pull. A statement's commit writes every
 * index page it changed, and random ids change pages all over each index: a group writes
 * each of them once instead of once a page. A sale or search made meanwhile waits for at
 * most one group.
 */
export const WRITE_GROUP_PAGES = 16;
/** Groups of pages that may wait unwritten while the pull goes on asking for more. */
export const WRITE_BACKLOG_GROUPS = 4;
export const BALANCES_MAX_AGE_MS = 300_000;

/** Pulled tables in pull order, with the columns requested and stored. */
export const PULLED_TABLES = [
  {
    table: 'products',
    columns: ['id', 'org_id', 'name', 'salt', 'manufacturer', 'barcode', 'pack_size', 'category', 'is_active', 'updated_at'],
  },
  {
    table: 'batches',
    columns: ['id', 'org_id', 'product_id', 'batch_no', 'exp_date', 'qty_remaining', 'sale_price_minor', 'currency_code', 'is_active', 'updated_at'],
  },
  {
    table: 'parties',
    columns: ['id', 'org_id', 'type', 'name', 'phone', 'credit_limit_minor', 'is_active', 'updated_at'],
  },
  {
    table: 'tax_rules',
    columns: ['id', 'org_id', 'name', 'rate_bps', 'applies_to', 'is_active', 'updated_at'],
  },
] as const satisfies readonly { table: ShopOwnedTable; columns: readonly string[] }[];

export type PulledTable = (typeof PULLED_TABLES)[number]['table'];

/** Cleaned on a change of shop or a lost membership; held carts go with the shop they were held in. */
export const SHOP_OWNED_TABLES: readonly ShopOwnedTable[] = [
  'products', 'batches', 'parties', 'tax_rules', 'party_balances', 'held_carts',
];
/** Cleaned on a data reset; tax rules survive it. */
export const DATA_RESET_TABLES: readonly ShopOwnedTable[] = ['products', 'batches', 'parties', 'party_balances'];

/** What the pass needs of the server client (`ServerClient` has it). */
export interface SyncServer {
  /** The data API, carrying the session. */
  readonly supabase: SupabaseClient;
  getSession(): Promise<Session | null>;
  /** The active membership, read with the user's own token. */
  readMembership(session: Session): Promise<{ row: MembershipRow | null; error: DataError | null }>;
}

export type SyncStore = Pick<
  typeof localStore,
  'openStore' | 'getMeta' | 'setMeta' | 'upsertRows' | 'upsertGroup' | 'readCursor' | 'writeCursor' | 'resetShopTables' | 'keepOnlyShop'
>;

/** A table pulled from its very start: the rows stored so far in this pass. */
export interface PullProgress {
  table: PulledTable;
  rows: number;
}

export interface SyncDeps {
  server: SyncServer;
  /** Scheme, host and port of the back-office site (for the parked-bill report). */
  backOfficeOrigin: string | null;
  /** Carries back-office requests; the page's fetch by default. */
  fetch?: FetchLike;
  appVersion?: () => Promise<string>;
  now?: () => Date;
  log?: (...parts: unknown[]) => void;
  store?: SyncStore;
  /** The most pages written as one statement during a pull; `WRITE_GROUP_PAGES` by default. */
  writeGroupPages?: number;
  /** Told after each group of pages stored of a table pulled from its start, and null when the pass ends. */
  onProgress?: (progress: PullProgress | null) => void;
}

function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  if (e !== null && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  return String(e);
}

/**
 * Whether the pass takes a balance snapshot: always when the cashier asked, when a
 * credit bill went up, when the balances were wiped, or when the last snapshot is
 * missing, unreadable, from the future or at least five minutes old.
 */
export function balancesDue(input: {
  silent: boolean;
  pushedWithParty: number;
  wiped: boolean;
  refreshedAt: string | null;
  now: Date;
}): boolean {
  if (!input.silent || input.pushedWithParty > 0 || input.wiped) return true;
  if (input.refreshedAt === null || input.refreshedAt === '') return true;
  const last = Date.parse(input.refreshedAt);
  if (Number.isNaN(last)) return true;
  const now = input.now.getTime();
  return now < last || now - last >= BALANCES_MAX_AGE_MS;
}

class PassError extends Error {}

type Row = Record<string, unknown>;

type PageAnswer = { rows: Row[] } | { error: string };

/** The request for one keyset page of a table: the rows after the cursor, in cursor order. */
export function pageRequest(supabase: SupabaseClient, source: (typeof PULLED_TABLES)[number], cursor: SyncCursor) {
  return (
    supabase
      .from(source.table)
      .select(source.columns.join(','))
      // Implied by the `or` below, but the engine cannot start the (updated_at, id) index
      // from an `or`: without this bound it reads the table from its start, and the pages
      // of a 300,000-row table grew from 16 to 90 ms each.
      .gte('updated_at', validTs(cursor.ts))
      .or(cursorFilter(cursor))
      .order('updated_at', { ascending: true })
      .order('id', { ascending: true })
      .limit(PAGE_SIZE)
  );
}

/** One keyset page; never rejects, so a page asked for ahead and then dropped is harmless. */
async function fetchPage(deps: SyncDeps, source: (typeof PULLED_TABLES)[number], cursor: SyncCursor): Promise<PageAnswer> {
  try {
    const res = await pageRequest(deps.server.supabase, source, cursor);
    if (res.error) return { error: res.error.message };
    return { rows: (res.data ?? []) as unknown as Row[] };
  } catch (e) {
    return { error: messageOf(e) };
  }
}

/**
 * Resolves in a later task, so every promise step pending now runs first. A message to
 * itself, not a timer: a hidden window's timers are slowed to a second or more.
 */
function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const { port1, port2 } = new MessageChannel();
    port1.onmessage = () => {
      port1.close();
      resolve();
    };
    port2.postMessage(null);
  });
}

async function writeRows(store: SyncStore, source: (typeof PULLED_TABLES)[number], rows: readonly Row[]): Promise<void> {
  const stored = rows.map((r) => ({ ...r, is_active: r.is_active === true ? 1 : 0 }));
  await store.upsertGroup(source.table, source.columns, stored);
}

/**
 * Pulls one table from its cursor to its end; the cursor is stored only at the end.
 * Pages are written while the next ones arrive: the next page is asked for as soon as the
 * last one's position is known. The pages that arrived while a write was under way go
 * out together as the next statement, up to the group's limit: with a slow network every
 * page is written as it comes, with a fast one the groups grow. Pages are still asked
 * for while the store is busy (the catalog's ordering holds it for most of a second after
 * the products), until `WRITE_BACKLOG_GROUPS` groups wait unwritten.
 */
async function pullTable(
  store: SyncStore,
  deps: SyncDeps,
  source: (typeof PULLED_TABLES)[number],
  storedCursor: string,
): Promise<number> {
  const { table } = source;
  let cursor: SyncCursor = parseCursor(storedCursor);
  const first = cursor.ts === START_CURSOR.ts && cursor.id === START_CURSOR.id;
  const groupRows = Math.max(1, deps.writeGroupPages ?? WRITE_GROUP_PAGES) * PAGE_SIZE;
  const backlogRows = WRITE_BACKLOG_GROUPS * groupRows;
  let written = 0;
  // Rows arrived and not yet in a write, in page order.
  let waiting: Row[] = [];
  // The writes under way, one group after another until no row waits; null when idle.
  let writer: Promise<void> | null = null;
  let failure: { error: unknown } | null = null;
  let stopped = false;
  // Resolved after each group written (or failed), for a pull held back by a full backlog.
  let groupDone = signal();
  const writeWaiting = async () => {
    try {
      while (waiting.length > 0 && !stopped) {
        // The next page's request first: the client reaches the network only after a chain
        // of promise steps, and the group's encoding would otherwise run ahead of them.
        await nextTask();
        const rows = waiting.slice(0, groupRows);
        waiting = waiting.slice(rows.length);
        await writeRows(store, source, rows);
        written += rows.length;
        if (first) deps.onProgress?.({ table, rows: written });
        groupDone.resolve();
        groupDone = signal();
      }
    } catch (e) {
      failure = { error: e };
      groupDone.resolve();
    } finally {
      writer = null;
    }
  };
  const thrown = () => {
    // A failed write is thrown where the pull next looks: at the next page, or after the last.
    if (failure !== null) throw failure.error;
  };
  try {
    let request = fetchPage(deps, source, cursor);
    for (;;) {
      const answer = await request;
      thrown();
      if ('error' in answer) throw new PassError(`${table}: ${answer.error}`);
      const page = answer.rows;
      if (page.length === 0) break;
      const next = advanceCursor(cursor, page);
      const full = page.length >= PAGE_SIZE;
      // A position that is not a valid time and id would be stored and read back as the
      // start, and a full page that does not move the cursor would be asked for again and
      // again; either way the table has no usable position to continue from.
      const unusable = validTs(next.ts) !== next.ts || validId(next.id) !== next.id;
      if (unusable || (full && next.ts === cursor.ts && next.id === cursor.id)) {
        throw new PassError(`${table}: the server's rows give no usable position to continue from`);
      }
      if (full) request = fetchPage(deps, source, next);
      cursor = next;
      waiting = waiting.concat(page);
      writer ??= writeWaiting();
      while (waiting.length >= backlogRows && failure === null) await groupDone.promise;
      thrown();
      if (!full) break;
    }
    await writer;
    thrown();
  } finally {
    // A pull cut short by the server still lets the write under way finish first.
    stopped = true;
    await writer;
  }
  await store.writeCursor(table, cursorText(cursor));
  return written;
}

function signal(): { promise: Promise<void>; resolve: () => void } {
  let resolve: () => void = () => {};
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

async function pass(silent: boolean, deps: SyncDeps, backoff: UploadBackoff): Promise<SyncResult> {
  const store = deps.store ?? localStore;
  const now = deps.now ?? (() => new Date());
  const log = deps.log ?? console.log;
  const { server } = deps;

  const session = await server.getSession();
  if (session === null) return { ok: false, error: 'no-session' };
  await store.openStore();

  const membership = await server.readMembership(session);
  if (membership.error) return { ok: false, error: membership.error.message };
  if (membership.row === null) {
    await store.keepOnlyShop(NO_SHOP_ID, SHOP_OWNED_TABLES, SHOP_BOUND_META_KEYS);
    return { ok: false, error: 'no-membership' };
  }
  const shopId = membership.row.org_id;

  let wiped = false;
  if ((await store.getMeta(META.orgId)) !== shopId) {
    await store.keepOnlyShop(shopId, SHOP_OWNED_TABLES, SHOP_BOUND_META_KEYS);
    await store.setMeta(META.orgId, shopId);
    wiped = true;
  }
  // A member without a stored role counts as a cashier; the key cannot hold null.
  await store.setMeta(META.role, membership.row.role ?? 'cashier');

  const outboxDeps: OutboxDeps = {
    supabase: server.supabase,
    accessToken: async () => (await server.getSession())?.access_token ?? null,
    backOfficeOrigin: deps.backOfficeOrigin,
    fetch: deps.fetch,
    appVersion: deps.appVersion,
    now,
    log,
    store,
    backoff,
    silent,
  };
  const upload: PushResult = await pushPendingBills(shopId, outboxDeps);

  const shop = await fetchShopRow(server.supabase, shopId);
  if (shop.error) return { ok: false, error: shop.error.message };
  if (shop.row !== null) {
    const format = await readSaleBillFormat(server.supabase, shopId, store);
    await writeShopRow(shop.row, format, store);
    const resetAt = shop.row.data_reset_at;
    if (typeof resetAt === 'string' && resetAt !== '' && resetAt !== (await store.getMeta(META.dataResetAt))) {
      await store.resetShopTables(shopId, DATA_RESET_TABLES);
      await store.setMeta(META.dataResetAt, resetAt);
      wiped = true;
    }
  }

  let pulled = 0;
  // The search checks products written since the last ordering one by one; once they are
  // many, the whole catalog is put in name order again (its own transaction). The store
  // takes one statement at a time, so the next tables' writes wait behind the ordering,
  // but their pages keep arriving meanwhile.
  let ordering: Promise<void> | null = null;
  // Read before any pull: a cursor read after the ordering began would wait for it.
  const cursors = await Promise.all(PULLED_TABLES.map(({ table }) => store.readCursor(table)));
  try {
    for (const [i, source] of PULLED_TABLES.entries()) {
      pulled += await pullTable(store, deps, source, cursors[i]);
      if (source.table === 'products') {
        ordering = orderCatalog();
        // A failure is thrown where it is awaited, after the last table.
        ordering.catch(() => undefined);
      }
    }
    await ordering;
  } finally {
    // A pull cut short still lets the ordering finish before the pass ends.
    await ordering?.catch(() => undefined);
  }

  let balancesError: string | undefined;
  const due = balancesDue({
    silent,
    pushedWithParty: upload.pushedWithParty,
    wiped,
    refreshedAt: await store.getMeta(META.balancesRefreshedAt),
    now: now(),
  });
  if (due) {
    try {
      await snapshotBalances(shopId, { supabase: server.supabase, now, store, log });
    } catch (e) {
      balancesError = messageOf(e);
      log('party balance snapshot failed; keeping the previous one:', balancesError);
    }
  }

  const result: SyncResult = { ok: true, pulled, pushed: upload.pushed, rejectedBills: upload.rejected };
  if (balancesError !== undefined) result.balancesError = balancesError;
  return result;
}

export type SyncRunner = (silent?: boolean) => Promise<SyncResult>;

/**
 * A single-flight pass runner over the given dependencies: a call while a pass runs
 * gets that pass's result (its own silent flag is ignored); once it has ended the
 * next call starts a new one.
 */
export function createSyncRunner(deps: SyncDeps): SyncRunner {
  let running: Promise<SyncResult> | null = null;
  // Lives as long as the runner: a server that was busy is left alone by the next silent passes.
  const backoff = new UploadBackoff();
  return (silent = false) => {
    if (running) return running;
    const current = (async (): Promise<SyncResult> => {
      try {
        return await pass(silent, deps, backoff);
      } catch (e) {
        return { ok: false, error: messageOf(e) };
      } finally {
        running = null;
        deps.onProgress?.(null);
      }
    })();
    running = current;
    return current;
  };
}

// The counter's own runner over the shared server client, made on first use.
let shared: SyncRunner | null = null;
const progressWatchers = new Set<(progress: PullProgress | null) => void>();

/** Follows the progress of the counter's own passes; returns the way to stop. */
export function watchSyncProgress(watcher: (progress: PullProgress | null) => void): () => void {
  progressWatchers.add(watcher);
  return () => progressWatchers.delete(watcher);
}

/** Runs (or joins) the counter's sync pass. A build without server settings has no session. */
export function runSyncPass(silent = false): Promise<SyncResult> {
  if (shared === null) {
    const client = serverClient();
    if (client === null) return Promise.resolve({ ok: false, error: 'no-session' });
    shared = createSyncRunner({
      server: client,
      backOfficeOrigin: backOfficeOrigin(client.settings),
      fetch: pageFetch,
      appVersion: hostAppVersion,
      onProgress: (p) => progressWatchers.forEach((w) => w(p)),
    });
  }
  return shared(silent);
}
