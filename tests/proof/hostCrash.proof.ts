// Crash rounds in the real counter: sales made through its screen under Xvfb, the program
// killed with SIGKILL at random moments (during a sale's writes, during the upload that
// follows, during a catalog page of a pull) and started again on the same folders. After
// every start each bill whose saved strip came up is in the store with the total shown,
// no provisional number is given twice, no line lacks its bill and the stock is the start
// less the stored bills; at the end every such bill is on the server exactly once.
import { execSync } from 'node:child_process';
import { readdirSync, readFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDemoBackend, type DemoBackend } from '../e2e/backend';
import { addByName, F9, localRows, press, sleep, textOf, waitFor } from '../e2e/cashier';
import { HOST_BINARY, startCounter, startDisplay, type Counter, type Display } from '../e2e/harness';
import { generateCatalog } from '../../dev-backend/seed.mjs';
import { checkStore } from './support/storeChecks';

const ROUNDS = Number(process.env.PROOF_HOST_ROUNDS ?? 3);
const REPORT = process.env.PROOF_HOST_REPORT;

/** Demo products found by a typed name, with the first row the name brings up. */
const GOODS: readonly (readonly [string, string])[] = [
  ['brufen 400', 'Brufen 400mg Tablet'],
  ['disprin', 'Disprin 300mg Tablet'],
  ['risek 20', 'Risek 20mg Capsule'],
];
const STOCK = 100_000;

type Moment = 'sale' | 'upload' | 'catalog page';

let display: Display;
let backend: DemoBackend;
const dataDir = mkdtempSync(join(tmpdir(), 'orvani-proof-host-data-'));
// One runtime folder for every start, as on a real machine: what a killed program leaves
// there must not keep the next one out.
const runtimeDir = mkdtempSync(join(tmpdir(), 'orvani-proof-host-run-'));
const serverStart = new Map<string, number>();
/** Provisional number → the saved strip's text, for every strip seen before a kill. */
const shown = new Map<string, string>();
const totals = { rounds: 0, kills: 0, bills: 0, lost: 0, duplicated: 0, orphans: 0, stockOff: 0 };
const killsBy: Record<Moment, number> = { sale: 0, upload: 0, 'catalog page': 0 };
const faults: string[] = [];

beforeAll(async () => {
  display = await startDisplay();
  backend = await startDemoBackend();
  const org = backend.demo.orgId;
  // More than one page of products, batches and parties, so a pull has pages to cut into.
  await generateCatalog(backend.sql, org, { products: 2500, batchesPerProduct: 1, parties: 1500 });
  await backend.sql('update public.batches set qty_remaining = $2 where org_id = $1', [org, STOCK]);
  const { rows } = await backend.sql('select id::text as id, qty_remaining from public.batches where org_id = $1', [org]);
  for (const r of rows as { id: string; qty_remaining: number }[]) serverStart.set(r.id, Number(r.qty_remaining));
});

afterAll(async () => {
  if (REPORT) writeFileSync(REPORT, JSON.stringify({ ...totals, killsBy, faults }));
  await backend?.stop();
  await display?.stop();
  rmSync(dataDir, { recursive: true, force: true });
  rmSync(runtimeDir, { recursive: true, force: true });
});

const env = () => ({ ...backend.counterEnv, WEBKIT_DISABLE_COMPOSITING_MODE: '1' });
/** Starts the counter on the kept folders; a start that fails says what still runs. */
async function start(): Promise<Counter> {
  try {
    return await startCounter({ display: display.display, dataDir, runtimeDir, env: env() });
  } catch (e) {
    const running = execSync('ps -eo pid,pgid,stat,etime,args | grep -E "WebKit|orvani-counter|dbus" | grep -v grep || true');
    throw new Error(`${String(e)}\nstill running:\n${running.toString()}`, { cause: e });
  }
}

/** The counter's own process (the driver started it), found by its data folder. */
function counterPid(): number | null {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let argv: string[];
    try {
      argv = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    const at = argv.indexOf('--data-dir');
    if (argv[0] === HOST_BINARY && at > 0 && argv[at + 1] === dataDir) return Number(name);
  }
  return null;
}

async function kill(c: Counter, moment: Moment): Promise<void> {
  const pid = counterPid();
  if (pid === null) throw new Error('the counter process is not there to kill');
  process.kill(pid, 'SIGKILL');
  killsBy[moment] += 1;
  totals.kills += 1;
  await c.stop();
}

const seen = new Set<string>();
function fail(text: string, key = text): void {
  if (seen.has(key)) return;
  seen.add(key);
  faults.push(text);
}

const savedText = (c: Counter) => textOf(c, '[data-testid=saved-text]');
const numberIn = (strip: string) => /Saved (\S+) ·/.exec(strip)?.[1] ?? null;

/**
 * One sale through the screen. `sale` kills the program `afterMs` after F9, whatever it
 * is doing; `upload` kills it soon after the strip came up, while the bill goes out. The
 * strip counts as shown only when it was read before the kill. False once the program
 * is gone.
 */
async function sell(c: Counter, kill_: { at: 'sale'; afterMs: number } | { at: 'upload' } | null): Promise<boolean> {
  const [text, first] = GOODS[Math.floor(Math.random() * GOODS.length)];
  await addByName(c, text, first);
  await press(c, F9);
  const saleDeadline = kill_?.at === 'sale' ? Date.now() + kill_.afterMs : null;
  const giveUp = Date.now() + 20000;
  for (;;) {
    if (saleDeadline !== null && Date.now() >= saleDeadline) {
      await kill(c, 'sale');
      return false;
    }
    const strip = await savedText(c);
    const no = strip ? numberIn(strip) : null;
    if (no !== null) {
      if (shown.has(no)) {
        totals.duplicated += 1;
        fail(`provisional number ${no} shown twice: "${shown.get(no)}" and "${strip}"`);
      }
      shown.set(no, strip!);
      totals.bills += 1;
      break;
    }
    if (Date.now() > giveUp) throw new Error('the saved strip never came up');
    if (saleDeadline === null) await sleep(20);
  }
  if (kill_ === null) return true;
  // Saved before a sale's kill came due, or the bill is now on its way: kill.
  if (kill_.at === 'upload') await sleep(Math.random() * 400);
  await kill(c, kill_.at);
  return false;
}

async function rows<T>(c: Counter, query: string): Promise<T[]> {
  return (await localRows(c, query)) as T[];
}

/** The checks that hold after every start. */
async function checkAfterStart(c: Counter, when: string): Promise<void> {
  const bills = await rows<{ id: string; provisional_no: string; total_minor: number; lines: number }>(
    c,
    'SELECT b.id, b.provisional_no, b.total_minor, (SELECT COUNT(*) FROM bill_lines l WHERE l.bill_id = b.id) AS lines FROM bills b',
  );
  const byNo = new Map(bills.map((b) => [b.provisional_no, b]));
  for (const [no, strip] of shown) {
    const b = byNo.get(no);
    if (!b || Number(b.lines) === 0) {
      totals.lost += 1;
      fail(`${when}: ${strip} was shown, but bill ${no} is ${b ? 'without lines' : 'not in the store'}`, `lost ${no}`);
    }
  }
  const found = await checkStore((q) => rows(c, q), serverStart, when);
  totals.orphans += found.orphans;
  totals.duplicated += found.duplicated;
  totals.stockOff += found.stockOff;
  for (const f of found.faults) fail(f.text, f.key);
}

const pending = async (c: Counter) =>
  Number((await rows<{ n: number }>(c, "SELECT COUNT(*) AS n FROM bills WHERE status != 'synced'"))[0].n);

test('sign in and first sync of the shop', async () => {
  const c = await start();
  try {
    await c.type('input[name=username]', backend.demo.email);
    await c.type('input[name=password]', backend.demo.password);
    await c.click('button[type=submit]');
    await c.find('[data-testid=counter]', 20000);
    await waitFor(
      'catalog pulled',
      () => rows<{ n: number }>(c, 'SELECT COUNT(*) AS n FROM batches'),
      (r) => Number(r[0].n) === serverStart.size,
      60000,
    );
  } finally {
    await c.stop();
  }
});

test('the counter killed during sales, uploads and catalog pages loses and repeats nothing', async () => {
  const moments: Moment[] = ['sale', 'upload', 'catalog page'];
  for (let round = 0; round < ROUNDS; round++) {
    const moment = moments[round % moments.length];
    if (moment === 'catalog page') {
      // Every product, batch and party comes again in the pass the start begins.
      for (const t of ['products', 'batches', 'parties']) {
        await backend.sql(`update public.${t} set updated_at = now() where org_id = $1`, [backend.demo.orgId]);
      }
    }
    const c = await start();
    await c.find('[data-testid=counter]', 20000);
    if (moment === 'catalog page') {
      await sleep(Math.random() * 1500);
      await kill(c, moment);
    } else {
      await checkAfterStart(c, `round ${round}`);
      const before = Math.floor(Math.random() * 3);
      let alive = true;
      for (let i = 0; i < before && alive; i++) alive = await sell(c, null);
      if (alive) await sell(c, moment === 'sale' ? { at: 'sale', afterMs: Math.random() * 150 } : { at: 'upload' });
    }
    totals.rounds += 1;
  }

  // A last start that is left to finish its pass.
  const c = await start();
  try {
    await c.find('[data-testid=counter]', 20000);
    await checkAfterStart(c, 'after the rounds');
    await waitFor('every bill uploaded', () => pending(c), (n) => n === 0, 60000);
    const local = await rows<{ id: string; provisional_no: string }>(c, 'SELECT id, provisional_no FROM bills');
    const { rows: server } = await backend.sql(
      'select client_uuid::text as id, count(*)::int as n from public.bills where org_id = $1 group by client_uuid',
      [backend.demo.orgId],
    );
    const onServer = new Map((server as { id: string; n: number }[]).map((r) => [r.id, r.n]));
    for (const b of local) {
      const n = onServer.get(b.id) ?? 0;
      if (shown.has(b.provisional_no) && n !== 1) {
        if (n === 0) totals.lost += 1;
        else totals.duplicated += n - 1;
        fail(`bill ${b.provisional_no} is on the server ${n} times`);
      }
    }
    const localIds = new Set(local.map((b) => b.id));
    for (const id of onServer.keys()) if (!localIds.has(id)) fail(`the server holds bill ${id} the counter does not`);
    // The server's stock: the start less every bill the counter keeps.
    const { rows: stock } = await backend.sql(
      'select sum(qty_remaining)::bigint as qty from public.batches where org_id = $1',
      [backend.demo.orgId],
    );
    const [sold] = await rows<{ qty: number | null }>(c, 'SELECT SUM(qty) AS qty FROM bill_lines');
    const startQty = [...serverStart.values()].reduce((a, b) => a + b, 0);
    expect(Number(stock[0].qty)).toBe(startQty - Number(sold.qty ?? 0));
  } finally {
    await c.stop();
  }
  expect(faults).toEqual([]);
  expect(totals.kills).toBe(ROUNDS);
  expect(totals.bills).toBeGreaterThan(0);
});
