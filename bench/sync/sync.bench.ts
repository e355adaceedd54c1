// The first sync of a large shop into a fresh store through orvani-sql, side by side (in
// alternating rounds) with the floor it cannot beat: the same pages fetched alone, plus
// the same rows inserted straight into SQLite by the sqlite3 command-line shell in 50-row
// statements (each committing by itself, as through the SQL layer). A third side runs the
// same pass into catalog tables stripped of every index: no schema the counter could
// search with, only the bound of what any way of keeping the indexes could save. Before
// that, the batches table walked page by page as the pass asks and with the cursor's `or`
// alone; after it, the upload of 1,000 pending bills. Prints rates and ratios; asserts
// nothing about time.
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { join } from 'node:path';
import { bytesWrittenBy, cpuByNameSince, cpuMsOf, cpuOfAll, machineBusyMs } from '../counter-ui/memory';
import { setTransport } from '../../ui/host';
import { startSqlTool, type SqlTool } from '../../tests/support/sqlTool';
import { openStore, resetStoreForTests } from '../../ui/store';
import { cursorFilter, type SyncCursor } from '../../ui/server/cursor';
import { walkPages, type AskPage, type Row } from './walk';
import { createSyncRunner, pageRequest, PAGE_SIZE, PULLED_TABLES } from '../../ui/server/sync';
import { pushPendingBills } from '../../ui/outbox/queue';
import {
  addBill,
  newShop,
  seeds,
  signIn,
  startBackend,
  type Counter,
  type DevBackend,
  type TestShop,
} from '../../tests/support/outboxBackend';

const PRODUCTS = 100_000;
const BATCHES_PER_PRODUCT = 3;
const PARTIES = 10_000;
const BILLS = 1_000;
const CHUNK = 50;
const ROUNDS = 2;


let b: DevBackend;
let shop: TestShop;
let counter: Counter;
const tools: SqlTool[] = [];

function freshStore(): SqlTool {
  const tool = startSqlTool();
  tools.push(tool);
  setTransport(tool);
  resetStoreForTests();
  return tool;
}

const seconds = (ms: number) => (ms / 1000).toFixed(2);
const megabytes = (bytes: number) => Math.round(bytes / 1e6).toLocaleString('en-US');
const perSecond = (n: number, ms: number) => Math.round((n * 1000) / ms).toLocaleString('en-US');

/** The store's database file in a tool's data directory. */
function dbFileOf(tool: SqlTool): string {
  return join(tool.dataDir, readdirSync(tool.dataDir).find((f) => f.endsWith('.db')) ?? 'ostrevin.db');
}

// Products and batches with no index at all: the secondary ones become empty (partial on
// a false condition, so the store's check still finds them by name) and the primary keys'
// own indexes are taken out of the schema.
const STRIP_INDEXES_SQL = `DROP INDEX idx_batches_product;
DROP INDEX idx_products_name;
DROP INDEX idx_products_barcode;
CREATE INDEX idx_batches_product ON batches (product_id) WHERE 0;
CREATE INDEX idx_products_name ON products (name) WHERE 0;
CREATE INDEX idx_products_barcode ON products (barcode) WHERE 0;
PRAGMA writable_schema = ON;
UPDATE sqlite_master SET sql = replace(sql, 'id TEXT PRIMARY KEY', 'id TEXT') WHERE name IN ('batches', 'products');
DELETE FROM sqlite_master WHERE name IN ('sqlite_autoindex_batches_1', 'sqlite_autoindex_products_1');
PRAGMA writable_schema = OFF;
`;

/** A fresh store whose catalog tables hold no index, opened by a new tool. */
async function strippedStore(): Promise<SqlTool> {
  const made = freshStore();
  await openStore();
  await made.stop();
  const work = mkdtempSync(join(tmpdir(), 'orvani-bench-strip-'));
  const sqlFile = join(work, 'strip.sql');
  writeFileSync(sqlFile, STRIP_INDEXES_SQL);
  await runSqlite(dbFileOf(made), sqlFile);
  rmSync(work, { recursive: true, force: true });
  const tool = startSqlTool(made.dataDir);
  tools.push(tool);
  setTransport(tool);
  resetStoreForTests();
  return tool;
}

/** Every row of the four tables by the pass's own keyset requests, nothing stored. */
async function fetchAlone(): Promise<Map<string, Row[]>> {
  const out = new Map<string, Row[]>();
  for (const source of PULLED_TABLES) {
    const rows: Row[] = [];
    await walkPages(source.table, (at) => pageRequest(counter.client.supabase, source, at), (page) => rows.push(...page));
    out.set(source.table, rows);
  }
  return out;
}

function literal(v: unknown): string {
  if (v === null || v === undefined) return 'NULL';
  if (typeof v === 'number') return String(v);
  if (typeof v === 'boolean') return v ? '1' : '0';
  return `'${String(v).replace(/'/g, "''")}'`;
}

/** The same rows as INSERT OR REPLACE text, 50 rows per statement. */
function directSql(fetched: Map<string, Row[]>): string {
  const parts: string[] = ['PRAGMA journal_mode = WAL;', 'PRAGMA synchronous = FULL;', 'PRAGMA recursive_triggers = ON;'];
  for (const { table, columns } of PULLED_TABLES) {
    const rows = fetched.get(table) ?? [];
    for (let i = 0; i < rows.length; i += CHUNK) {
      const groups = rows
        .slice(i, i + CHUNK)
        .map((r) => `(${columns.map((c) => literal(c === 'is_active' ? (r[c] === true ? 1 : 0) : r[c])).join(', ')})`);
      parts.push(`INSERT OR REPLACE INTO ${table} (${columns.join(', ')}) VALUES ${groups.join(', ')};`);
    }
  }
  return parts.join('\n') + '\n';
}

function runSqlite(dbFile: string, sqlFile: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const child = spawn('sqlite3', ['-bail', dbFile, `.read ${sqlFile}`], { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d: Buffer) => (err += d.toString()));
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve(performance.now() - t0) : reject(new Error(`sqlite3: ${err}`))));
  });
}

async function count(table: string): Promise<number> {
  const db = await openStore();
  const rows = await db.select<{ n: number }>(`SELECT COUNT(*) AS n FROM ${table}`);
  return Number(rows[0].n);
}

/** A reading of CPU so far: this process, and every process by pid. */
function pullCpu(): { self: number; all: ReturnType<typeof cpuOfAll> } {
  const { user, system } = process.cpuUsage();
  return { self: (user + system) / 1000, all: cpuOfAll() };
}
/** CPU of the sides of a pull on this machine since a reading, ms: this process, the engine, the data API. */
interface PullCpu {
  self: number;
  postgres: number;
  postgrest: number;
}
const cpuSince = (before: ReturnType<typeof pullCpu>): PullCpu => {
  const { self } = pullCpu();
  const byName = cpuByNameSince(before.all);
  return { self: self - before.self, postgres: byName.get('postgres') ?? 0, postgrest: byName.get('postgrest') ?? 0 };
};

beforeAll(async () => {
  b = await startBackend();
  shop = await newShop(b, { name: 'Bench Pharmacy' });
  const made = await (await seeds()).generateCatalog(b.sql, shop.orgId, {
    products: PRODUCTS,
    batchesPerProduct: BATCHES_PER_PRODUCT,
    parties: PARTIES,
  });
  // Nobody owes anything: the pass's balance snapshot stays one empty request, so the
  // comparison is about the catalog.
  await b.sql('update public.parties set opening_balance_minor = 0 where org_id = $1', [shop.orgId]);
  console.log(`dev backend catalog: ${made.products} products, ${made.batches} batches, ${made.parties} parties in ${seconds(made.ms)} s`);
  counter = await signIn(b, shop.email);
});

afterAll(async () => {
  setTransport(null);
  resetStoreForTests();
  for (const t of tools) await t.dispose();
  await counter?.dispose();
  await b?.stop();
});

describe('sync benchmark', () => {
  it('the batches table walked page by page, as the pass asks and with the cursor\'s or alone', async () => {
    const source = PULLED_TABLES.find((t) => t.table === 'batches');
    if (!source) throw new Error('no batches table');
    const orOnly = (at: SyncCursor) =>
      counter.client.supabase
        .from(source.table)
        .select(source.columns.join(','))
        .or(cursorFilter(at))
        .order('updated_at', { ascending: true })
        .order('id', { ascending: true })
        .limit(PAGE_SIZE);
    /** Every page in turn; the total and the median page of each tenth of the table, ms. */
    const walk = async (ask: AskPage) => {
      const times: number[] = [];
      let t0 = 0;
      await walkPages(
        source.table,
        (at) => {
          t0 = performance.now();
          return ask(at);
        },
        () => times.push(performance.now() - t0),
      );
      const tenth = Math.ceil(times.length / 10);
      const medians = Array.from({ length: 10 }, (_, k) => {
        const part = times.slice(k * tenth, (k + 1) * tenth).sort((a, b) => a - b);
        return part.length ? part[Math.floor(part.length / 2)].toFixed(0) : '-';
      });
      return `${seconds(times.reduce((a, x) => a + x, 0)).padStart(6)} s   ${medians.map((m) => m.padStart(4)).join('')}`;
    };
    const ours = (at: SyncCursor) => pageRequest(counter.client.supabase, source, at);
    const lines = ['', `the batches table walked by 1000-row pages: total, then the median page of each tenth of the table, ms`];
    // Right after the catalog was made, as a server is after a shop's import, then once the
    // engine has read the table's statistics.
    for (const when of ['just made', 'after ANALYZE']) {
      if (when === 'after ANALYZE') await b.sql('analyze public.batches');
      lines.push(`  ${when.padEnd(14)} the pass's request   ${await walk(ours)}`);
      lines.push(`  ${''.padEnd(14)} the cursor's or alone ${await walk(orOnly)}`);
    }
    console.log(lines.join('\n'));
  });

  it('first sync of a large shop through orvani-sql against fetch alone plus direct inserts', async () => {
    // The engine's background workers settle the freshly made tables now, not while a side is timed.
    await b.sql('vacuum analyze public.products, public.batches, public.parties');
    // warm the server's caches so neither side pays for a cold start
    await fetchAlone();

    // Rounds alternate the sides, so that all meet the same swings of machine speed.
    interface Pass {
      wall: number[];
      busy: number[];
      /** CPU of the SQL tool alone, ms. */
      tool: number[];
      /** Bytes the SQL tool handed to write(): database, log, checkpoints and its short answers. */
      written: number[];
      split: PullCpu[];
      /** The longest time between two page requests of one table, ms, and the table. */
      pause: [number, string][];
    }
    const fetches = { wall: [] as number[], busy: [] as number[], split: [] as PullCpu[] };
    const passes: Pass = { wall: [], busy: [], tool: [], written: [], split: [], pause: [] };
    const stripped: Pass = { wall: [], busy: [], tool: [], written: [], split: [], pause: [] };
    let fetched = new Map<string, Row[]>();
    let rows = 0;
    /** One pass into the tool's fresh store, timed into `into`. */
    const timedPass = async (tool: SqlTool, into: Pass) => {
      const run = createSyncRunner(counter.syncDeps());
      // A pull that stops asking while the store is busy shows as one long pause.
      const asked: [string, number][] = [];
      counter.http.beforeSend = (url) => void asked.push([url.pathname, performance.now()]);
      const t0 = performance.now();
      const busy0 = machineBusyMs();
      const tool0 = cpuMsOf(`/proc/${tool.pid}/stat`);
      const written0 = bytesWrittenBy(tool.pid);
      const split0 = pullCpu();
      const result = await run(true);
      counter.http.beforeSend = null;
      into.split.push(cpuSince(split0));
      let pause: [number, string] = [0, ''];
      for (let i = 1; i < asked.length; i++) {
        const [path, at] = asked[i];
        const table = path.replace('/rest/v1/', '');
        if (asked[i - 1][0] === path && PULLED_TABLES.some((t) => t.table === table) && at - asked[i - 1][1] > pause[0]) {
          pause = [at - asked[i - 1][1], table];
        }
      }
      into.pause.push(pause);
      into.written.push(bytesWrittenBy(tool.pid) - written0);
      into.wall.push(performance.now() - t0);
      into.busy.push(machineBusyMs() - busy0);
      into.tool.push(cpuMsOf(`/proc/${tool.pid}/stat`) - tool0);
      if (!result.ok) throw new Error(result.error);
      rows = result.pulled;
      expect(rows).toBe(PRODUCTS * (1 + BATCHES_PER_PRODUCT) + PARTIES);
      expect(await count('batches')).toBe(PRODUCTS * BATCHES_PER_PRODUCT);
    };
    for (let round = 0; round < ROUNDS; round++) {
      const f0 = performance.now();
      const fb = machineBusyMs();
      const split0 = pullCpu();
      fetched = await fetchAlone();
      fetches.split.push(cpuSince(split0));
      fetches.wall.push(performance.now() - f0);
      fetches.busy.push(machineBusyMs() - fb);
      const fetchedRows = [...fetched.values()].reduce((n, r) => n + r.length, 0);

      for (const which of round % 2 === 0 ? ['ours', 'stripped'] : ['stripped', 'ours']) {
        if (which === 'ours') {
          await timedPass(freshStore(), passes);
        } else {
          const tool = await strippedStore();
          await timedPass(tool, stripped);
          await tool.dispose();
        }
      }
      expect(fetchedRows).toBe(rows);
    }
    const mean = (xs: number[]) => xs.reduce((a, x) => a + x, 0) / xs.length;
    const split = (xs: PullCpu[]) =>
      `this process ${seconds(mean(xs.map((x) => x.self)))}, PostgreSQL ${seconds(mean(xs.map((x) => x.postgres)))}, PostgREST ${seconds(mean(xs.map((x) => x.postgrest)))}`;
    const pauses = (p: Pass) => p.pause.map(([ms, table]) => `${ms.toFixed(0)} ms (${table})`).join(', ');
    const passMs = mean(passes.wall);
    const fetchMs = mean(fetches.wall);
    const strippedMs = mean(stripped.wall);

    // a database with the real schema, made by the SQL layer, then left to sqlite3
    const tool = freshStore();
    await openStore();
    await tool.stop();
    const work = mkdtempSync(join(tmpdir(), 'orvani-bench-sync-'));
    const sqlFile = join(work, 'rows.sql');
    writeFileSync(sqlFile, directSql(fetched));
    const directMs = await runSqlite(dbFileOf(tool), sqlFile);
    rmSync(work, { recursive: true, force: true });

    const floorMs = fetchMs + directMs;
    console.log(
      [
        '',
        `first sync, ${rows.toLocaleString('en-US')} rows (products, batches, parties, tax rules), mean of ${ROUNDS} alternating rounds:`,
        `  our pass (fetch + orvani-sql, pages grouped):     ${seconds(passMs)} s = ${perSecond(rows, passMs)} rows/s   (rounds: ${passes.wall.map(seconds).join(', ')} s)`,
        `  pages fetched alone:                              ${seconds(fetchMs)} s = ${perSecond(rows, fetchMs)} rows/s   (rounds: ${fetches.wall.map(seconds).join(', ')} s)`,
        `  our pass / pages fetched alone = ${(passMs / fetchMs).toFixed(2)} (rounds: ${passes.wall.map((x, i) => (x / fetches.wall[i]).toFixed(2)).join(', ')}; target at most 1.30)`,
        `  the pass into catalog tables with no index:       ${seconds(strippedMs)} s   / pages fetched alone = ${(strippedMs / fetchMs).toFixed(2)} (rounds: ${stripped.wall.map((x, i) => (x / fetches.wall[i]).toFixed(2)).join(', ')})`,
        `  machine CPU busy (${cpus().length} cores, all processes): our pass ${seconds(mean(passes.busy))} s = ${(mean(passes.busy) / passMs).toFixed(2)} cores,` +
          ` no-index pass ${seconds(mean(stripped.busy))} s, pages fetched alone ${seconds(mean(fetches.busy))} s = ${(mean(fetches.busy) / fetchMs).toFixed(2)} cores`,
        `  of which the SQL tool: our pass ${seconds(mean(passes.tool))} s, no-index pass ${seconds(mean(stripped.tool))} s;` +
          ` it wrote ${megabytes(mean(passes.written))} MB in our pass, ${megabytes(mean(stripped.written))} MB in the no-index pass`,
        `  longest pause between two page requests of a table: our pass ${pauses(passes)}; no-index pass ${pauses(stripped)}`,
        // On a counter the engine and the data API run on the shop's server, not beside it.
        `  CPU s by process (this process is the client, the pass and the stand-in's gateway):`,
        `    pages fetched alone: ${split(fetches.split)}`,
        `    our pass:            ${split(passes.split)}`,
        `    no-index pass:       ${split(stripped.split)}`,
        `  same rows by sqlite3 CLI, 50-row statements:      ${seconds(directMs)} s = ${perSecond(rows, directMs)} rows/s`,
        `  fetch alone + direct insert:                      ${seconds(floorMs)} s = ${perSecond(rows, floorMs)} rows/s`,
        `  speed ratio ours / (fetch + direct) = ${(floorMs / passMs).toFixed(2)} (target at least 0.50)`,
      ].join('\n'),
    );
  });

  it('upload of 1,000 pending bills', async () => {
    const { rows } = await b.sql(
      `select b.id as batch_id, b.product_id, p.name, b.sale_price_minor
         from public.batches b join public.products p on p.id = b.product_id
        where b.org_id = $1 order by b.id limit $2`,
      [shop.orgId, BILLS * 2],
    );
    freshStore();
    for (let i = 0; i < BILLS; i++) {
      const lines = [rows[2 * i], rows[2 * i + 1]].map((r, k) => ({
        productId: String(r.product_id),
        productName: String(r.name),
        batchId: String(r.batch_id),
        qty: 1 + k,
        priceMinor: Number(r.sale_price_minor),
      }));
      await addBill({ orgId: shop.orgId, lines, id: randomUUID(), createdAt: new Date(Date.now() - 86_400_000 + i * 1000).toISOString() });
    }
    const t0 = performance.now();
    const result = await pushPendingBills(shop.orgId, counter.outboxDeps());
    const ms = performance.now() - t0;
    expect(result).toEqual({ pushed: BILLS, pushedWithParty: 0, rejected: 0, remaining: 0 });
    console.log(`\nupload of ${BILLS} pending bills (2 lines each): ${seconds(ms)} s = ${perSecond(BILLS, ms)} bills/s`);
  });
});
