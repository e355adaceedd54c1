// The interface's only road to the local database: one shared handle over the host's
// four SQL commands, plus the settings table, the pull cursors, the current-shop filter,
// the batched upsert and the two clean-ups of a change of shop.
import { invoke } from '../host';
import {
  isColumnOf,
  isKnownColumnRef,
  isTableName,
  type ShopOwnedTable,
  type TableName,
} from './schema';

export * from './schema';

export const DB_URL = 'sqlite:ostrevin.db';
export const CURSOR_START = '1970-01-01T00:00:00+00:00';
export const NO_SHOP_ID = '00000000-0000-0000-0000-000000000000';
export const UPSERT_CHUNK_ROWS = 50;

/** Shop-owned tables that the clean-ups may empty: every one but the recorded bills. */
export type CatalogTable = Exclude<ShopOwnedTable, 'bills'>;

/** Keys of `local_meta`. */
export const META = {
  orgId: 'org_id',
  role: 'role',
  nav: 'nav',
  navLogo: 'nav_logo',
  dataResetAt: 'data_reset_at',
  balancesRefreshedAt: 'balances_refreshed_at',
  posSeq: 'pos_seq',
  autoPrint: 'auto_print',
  thermalWidth: 'thermal_width',
  hideDashboard: 'hide_dashboard',
  scanSound: 'scan_sound',
  discountConfirmPercent: 'discount_confirm_percent',
  heldMaxAgeHours: 'held_max_age_hours',
} as const;
export type MetaKey = (typeof META)[keyof typeof META];
const META_KEYS: ReadonlySet<string> = new Set(Object.values(META));

/** The keys that belong to one shop, in the order in which a change of shop deletes them. */
export const SHOP_BOUND_META_KEYS: readonly MetaKey[] = [
  META.role,
  META.nav,
  META.navLogo,
  META.dataResetAt,
  META.balancesRefreshedAt,
];

export type SqlValue = string | number | null;
export type Row = Record<string, SqlValue>;

/** A statement text with the values of its $1, $2, … */
export interface SqlStatement {
  query: string;
  values: SqlValue[];
}

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

export class StoreHandle {
  constructor(readonly db: string) {}

  async execute(query: string, values: readonly SqlValue[] = []): Promise<ExecuteResult> {
    const r = await invoke<[number, number] | null>('plugin:sql|execute', { db: this.db, query, values });
    return { rowsAffected: Number(r?.[0] ?? 0), lastInsertId: Number(r?.[1] ?? 0) };
  }

  async select<T = Row>(query: string, values: readonly SqlValue[] = []): Promise<T[]> {
    const rows = await invoke<T[] | null>('plugin:sql|select', { db: this.db, query, values });
    return rows ?? [];
  }
}

const SWEEP_ORPHAN_LINES = 'DELETE FROM bill_lines WHERE bill_id NOT IN (SELECT id FROM bills)';

// The open is shared by every caller for the life of the page, failure included: a
// database that refused to load stays refused until the interface starts again.
let opening: Promise<StoreHandle> | null = null;

export function openStore(): Promise<StoreHandle> {
  if (!opening) opening = loadAndSweep();
  return opening;
}

async function loadAndSweep(): Promise<StoreHandle> {
  const url = await invoke<string>('plugin:sql|load', { db: DB_URL });
  const handle = new StoreHandle(typeof url === 'string' && url !== '' ? url : DB_URL);
  try {
    // Lines are written before their bill; a save cut short in between leaves lines that
    // nothing refers to.
    await handle.execute(SWEEP_ORPHAN_LINES);
  } catch (e) {
    console.log('orphan bill line sweep failed (harmless):', e);
  }
  return handle;
}

/** Tests only: forget the shared open so the next `openStore` loads again. */
export function resetStoreForTests(): void {
  opening = null;
}

/** The current time as the counter writes it: ISO-8601 UTC with milliseconds and Z. */
export function nowIso(now: Date = new Date()): string {
  return now.toISOString();
}

function checkMetaKey(key: string): void {
  if (!META_KEYS.has(key)) throw new Error(`unknown local_meta key: ${key}`);
}

export async function getMeta(key: MetaKey): Promise<string | null> {
  checkMetaKey(key);
  const db = await openStore();
  const rows = await db.select<{ value: string | null }>('SELECT value FROM local_meta WHERE key = $1', [key]);
  return rows.length > 0 ? (rows[0].value ?? null) : null;
}

/** The statement `setMeta` runs, for a caller that sends it along with others. */
export function metaStatement(key: MetaKey, value: string): SqlStatement {
  checkMetaKey(key);
  return {
    query: 'INSERT INTO local_meta (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = $2',
    values: [key, value],
  };
}

export async function setMeta(key: MetaKey, value: string): Promise<void> {
  const { query, values } = metaStatement(key, value);
  const db = await openStore();
  await db.execute(query, values);
}

/**
 * The current-shop filter: compare `column` with the fragment built on that same column.
 * With no shop recorded the column meets itself, which keeps every row where it is not null.
 */
export function shopScope(column: string): string {
  if (!isKnownColumnRef(column)) throw new Error(`not a known column: ${column}`);
  return `COALESCE((SELECT value FROM local_meta WHERE key = 'org_id'), ${column})`;
}

function checkTable(table: string): TableName {
  if (!isTableName(table)) throw new Error(`unknown table: ${table}`);
  return table;
}

function checkCatalogTable(table: string): CatalogTable {
  const t = checkTable(table);
  if (!isColumnOf(t, 'org_id')) throw new Error(`table has no shop column: ${table}`);
  // Recorded bills survive every clean-up; only the upload queue changes them.
  if (t === 'bills') throw new Error('recorded bills are never removed with a shop');
  return t as CatalogTable;
}

/** Statement text and values of one chunk of an upsert; exported for the tests of numbering. */
export function upsertStatement(
  table: TableName,
  columns: readonly string[],
  rows: readonly object[],
): SqlStatement {
  const c = columns.length;
  const groups = rows.map(
    (_, r) => '(' + columns.map((_col, i) => `$${r * c + i + 1}`).join(', ') + ')',
  );
  const values: SqlValue[] = [];
  for (const row of rows) {
    for (const col of columns) {
      const v = (row as Record<string, unknown>)[col];
      values.push(v === undefined ? null : (v as SqlValue));
    }
  }
  return {
    query: `INSERT OR REPLACE INTO ${table} (${columns.join(', ')}) VALUES ${groups.join(', ')}`,
    values,
  };
}

/** Whole-row INSERT OR REPLACE, 50 rows per statement, one statement after another. */
export async function upsertRows(
  table: TableName,
  columns: readonly string[],
  rows: readonly object[],
): Promise<void> {
  await runAll(upsertStatements(table, columns, rows));
}

/**
 * Whole-row INSERT OR REPLACE of any number of rows as one statement and so one
 * transaction: the rows travel as one JSON text of arrays, in column order, read back
 * with json_each. Each row's text is made once into a temporary table: read straight from
 * json_each, every json_extract rendered the row's text anew, and a group of batch rows took
 * half again as long. A pulled page waits for the disk once instead of once per 50 rows, a
 * cut leaves all of it or none, and statements of other callers (a sale) run between
 * groups, never inside one. The text is the same whatever the count of rows, so it is
 * prepared once; a statement with thousands of placeholders costs SQLite time that grows
 * with the square of their number to prepare. JSON gives back what binding would store:
 * integers, reals, texts, null, and true/false as 1/0.
 */
export function upsertGroupStatement(table: TableName, columns: readonly string[], rows: readonly object[]): SqlStatement {
  const t = checkTable(table);
  if (columns.length === 0) throw new Error('upsert needs at least one column');
  for (const col of columns) {
    if (!isColumnOf(t, col)) throw new Error(`unknown column ${col} of ${table}`);
  }
  const picks = columns.map((_, i) => `json_extract(value, '$[${i}]')`).join(', ');
  const data = rows.map((row) =>
    columns.map((col) => {
      const v = (row as Record<string, unknown>)[col];
      return v === undefined ? null : v;
    }),
  );
  return {
    query: `WITH r(value) AS MATERIALIZED (SELECT value FROM json_each($1)) INSERT OR REPLACE INTO ${t} (${columns.join(', ')}) SELECT ${picks} FROM r`,
    values: [JSON.stringify(data)],
  };
}

export async function upsertGroup(
  table: TableName,
  columns: readonly string[],
  rows: readonly object[],
): Promise<void> {
  const statement = upsertGroupStatement(table, columns, rows);
  if (rows.length > 0) await runAll([statement]);
}

async function runAll(statements: readonly SqlStatement[]): Promise<void> {
  if (statements.length === 0) return;
  const db = await openStore();
  for (const { query, values } of statements) await db.execute(query, values);
}

/** The statements `upsertRows` runs, in order, for a caller that sends them along with others. */
export function upsertStatements(
  table: TableName,
  columns: readonly string[],
  rows: readonly object[],
): SqlStatement[] {
  const t = checkTable(table);
  if (columns.length === 0) throw new Error('upsert needs at least one column');
  for (const col of columns) {
    if (!isColumnOf(t, col)) throw new Error(`unknown column ${col} of ${table}`);
  }
  const out: SqlStatement[] = [];
  for (let start = 0; start < rows.length; start += UPSERT_CHUNK_ROWS) {
    out.push(upsertStatement(t, columns, rows.slice(start, start + UPSERT_CHUNK_ROWS)));
  }
  return out;
}

export async function readCursor(table: TableName): Promise<string> {
  checkTable(table);
  const db = await openStore();
  const rows = await db.select<{ last_cursor: string }>(
    'SELECT last_cursor FROM sync_meta WHERE table_name = $1',
    [table],
  );
  return rows.length > 0 ? rows[0].last_cursor : CURSOR_START;
}

export async function writeCursor(table: TableName, cursor: string): Promise<void> {
  checkTable(table);
  const db = await openStore();
  await db.execute(
    'INSERT INTO sync_meta (table_name, last_cursor, last_synced_at) VALUES ($1, $2, $3) ' +
      'ON CONFLICT(table_name) DO UPDATE SET last_cursor = $2, last_synced_at = $3',
    [table, cursor, nowIso()],
  );
}

/** Forgets the cursors of the tables and removes one shop's rows from them (a data reset). */
export async function resetShopTables(shopId: string, tables: readonly ShopOwnedTable[]): Promise<void> {
  const checked = tables.map(checkCatalogTable);
  const db = await openStore();
  for (const t of checked) await db.execute('DELETE FROM sync_meta WHERE table_name = $1', [t]);
  for (const t of checked) await db.execute(`DELETE FROM ${t} WHERE org_id = $1`, [shopId]);
}

/**
 * Keeps one shop's catalog and settings and drops the rest (a change of shop, or the
 * all-zero id when the membership is gone). Bills and their lines are never touched.
 */
export async function keepOnlyShop(
  shopId: string,
  tables: readonly ShopOwnedTable[],
  keys: readonly MetaKey[],
): Promise<void> {
  const checked = tables.map(checkCatalogTable);
  keys.forEach(checkMetaKey);
  const db = await openStore();
  await db.execute('DELETE FROM sync_meta');
  for (const t of checked) await db.execute(`DELETE FROM ${t} WHERE org_id != $1`, [shopId]);
  await db.execute('DELETE FROM org WHERE id != $1', [shopId]);
  for (const k of keys) await db.execute('DELETE FROM local_meta WHERE key = $1', [k]);
}
