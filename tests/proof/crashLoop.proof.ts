// The crash loop: sales, uploads, catalog pages and balance snapshots through the real
// SQL tool, killed with SIGKILL at random moments and started again. After every start
// no sale the cashier saw saved is missing, no line is left without its bill, no
// provisional number is given twice and the stock is what the stored bills left; after
// passes against the stand-in server every bill is there exactly once.
import { writeFileSync } from 'node:fs';
import { addProduct, type BatchMemory, type CartLine } from '../../ui/counter/cart';
import { checkout, checkoutInput } from '../../ui/counter/checkout';
import { searchProducts } from '../../ui/counter/search';
import { openStore } from '../../ui/store';
import { newShop, seeds, signIn, startBackend, type Counter, type DevBackend, type TestShop } from '../support/outboxBackend';
import { createSyncRunner } from '../../ui/server/sync';
import { CrashStore } from './support/crashStore';
import { checkStore } from './support/storeChecks';

const SALE_ROUNDS = Number(process.env.PROOF_SALE_ROUNDS ?? 40);
const PASS_ROUNDS = Number(process.env.PROOF_PASS_ROUNDS ?? 8);
const REPORT = process.env.PROOF_REPORT;

const PRODUCTS = ['Proofcillin 250mg', 'Proofadol 500mg', 'Proofral Sachet', 'Proofmox Syrup', 'Proofzole 20mg'];
const STOCK = 1_000_000;

let b: DevBackend;
let shop: TestShop;
let counter: Counter;
let crash: CrashStore;
/** Bills whose receipt came up: id → provisional number and what each batch gave. */
const shown = new Map<string, { no: string; lines: CartLine[] }>();
const serverStart = new Map<string, number>();
const totals = { rounds: 0, kills: 0, bills: 0, lost: 0, duplicated: 0, orphans: 0, stockOff: 0 };
const faults: string[] = [];

beforeAll(async () => {
  b = await startBackend();
  shop = await newShop(b, {
    products: PRODUCTS.map((name, i) => ({
      name,
      batches: [
        { batchNo: `PR-${i}-A`, qty: STOCK, priceMinor: 1000 + 250 * i, expiresInDays: 400 },
        { batchNo: `PR-${i}-B`, qty: STOCK, priceMinor: 1000 + 250 * i, expiresInDays: 800 },
      ],
    })),
    parties: Array.from({ length: 30 }, (_, i) => ({ name: `Proof Customer ${i}`, openingBalanceMinor: 1000 * (i + 1) })),
  });
  // Enough rows for more than one page of each pulled table.
  await (await seeds()).generateCatalog(b.sql, shop.orgId, { products: 1200, batchesPerProduct: 1, parties: 1100 });
  const { rows } = await b.sql('select id, qty_remaining from public.batches where org_id = $1', [shop.orgId]);
  for (const r of rows as { id: string; qty_remaining: number }[]) serverStart.set(r.id, Number(r.qty_remaining));
  counter = await signIn(b, shop.email);
  crash = new CrashStore();
});

afterAll(async () => {
  if (REPORT) writeFileSync(REPORT, JSON.stringify({ ...totals, killsBy: crash?.kills, faults }));
  await crash?.dispose();
  await counter?.dispose();
  await b?.stop();
});

const pick = <T>(xs: readonly T[]): T => xs[Math.floor(Math.random() * xs.length)];

/** A cart made the way the counter makes one: a search, then one add per press. */
async function randomCart(): Promise<{ cart: CartLine[]; remembered: BatchMemory }> {
  let cart: CartLine[] = [];
  let remembered: BatchMemory = new Map();
  const count = 1 + Math.floor(Math.random() * 3);
  for (let i = 0; i < count; i++) {
    const [match] = await searchProducts(pick(PRODUCTS));
    const presses = 1 + Math.floor(Math.random() * 3);
    for (let p = 0; p < presses; p++) ({ cart, memory: remembered } = addProduct(cart, remembered, match));
  }
  return { cart, remembered };
}

/** One sale; a sale whose receipt came up is remembered. False when the tool died meanwhile. */
async function sellOne(): Promise<boolean> {
  let state;
  try {
    state = checkoutInput({ ...(await randomCart()), autoPrint: false, online: false });
  } catch {
    return false; // the tool died during the search
  }
  const out = await checkout(state, { log: () => undefined });
  const receipt = out.effects.find((e) => e.kind === 'receipt');
  if (receipt && receipt.kind === 'receipt') {
    shown.set(receipt.sale.saved.billId, { no: receipt.sale.saved.provisionalNo, lines: [...state.cart] });
    totals.bills += 1;
  }
  return true;
}

/** Sells until the tool dies. */
async function sellUntilKilled(): Promise<void> {
  while (crash.alive && (await sellOne()));
}

// One line per fault is enough to mend it: the same fault seen again adds to the count only.
const seen = new Set<string>();
function fail(text: string, key = text): void {
  if (seen.has(key)) return;
  seen.add(key);
  faults.push(text);
}

/** The checks that hold after every start. */
async function checkAfterStart(when: string): Promise<void> {
  const db = await openStore();
  const bills = await db.select<{ id: string; provisional_no: string; lines: number }>(
    'SELECT b.id, b.provisional_no, (SELECT COUNT(*) FROM bill_lines l WHERE l.bill_id = b.id) AS lines FROM bills b',
  );
  const stored = new Map(bills.map((r) => [r.id, r]));
  for (const [id, sale] of shown) {
    const row = stored.get(id);
    if (!row) {
      totals.lost += 1;
      fail(`${when}: bill ${sale.no} (${id}) was shown but is not in the store`);
    } else if (Number(row.lines) !== sale.lines.length) {
      totals.lost += 1;
      fail(`${when}: bill ${sale.no} has ${row.lines} of its ${sale.lines.length} lines`);
    }
  }
  const found = await checkStore((q) => db.select(q), serverStart, when);
  totals.orphans += found.orphans;
  totals.duplicated += found.duplicated;
  totals.stockOff += found.stockOff;
  for (const f of found.faults) fail(f.text, f.key);
}

/** Every shown bill once on the server, and nothing on the server the counter never kept. */
async function checkServer(when: string): Promise<void> {
  const { rows } = await b.sql(
    'select client_uuid::text as id, count(*)::int as n from public.bills where org_id = $1 group by client_uuid',
    [shop.orgId],
  );
  const onServer = new Map((rows as { id: string; n: number }[]).map((r) => [r.id, r.n]));
  for (const [id, sale] of shown) {
    const n = onServer.get(id) ?? 0;
    if (n === 0) {
      totals.lost += 1;
      fail(`${when}: bill ${sale.no} never reached the server`);
    } else if (n > 1) {
      totals.duplicated += n - 1;
      fail(`${when}: bill ${sale.no} is on the server ${n} times`);
    }
  }
  const local = new Set((await (await openStore()).select<{ id: string }>('SELECT id FROM bills')).map((r) => r.id));
  for (const id of onServer.keys()) if (!local.has(id)) fail(`${when}: the server holds bill ${id} the counter does not`);
}

async function fullPass(when: string): Promise<void> {
  const result = await createSyncRunner(counter.syncDeps())(false);
  if (!result.ok) fail(`${when}: the pass failed: ${result.error}`);
}

test('first sync of the shop', async () => {
  await crash.start();
  await fullPass('first sync');
  const db = await openStore();
  const n = await db.select<{ n: number }>('SELECT COUNT(*) AS n FROM batches');
  expect(Number(n[0].n)).toBe(serverStart.size);
  await crash.stop();
});

test('sales killed at random moments lose nothing and repeat nothing', async () => {
  for (let round = 0; round < SALE_ROUNDS; round++) {
    await crash.start();
    await checkAfterStart(`sales round ${round}`);
    // A sale is about ten commands: kill somewhere in the first few sales.
    crash.armKill(1 + Math.random() * 60);
    await sellUntilKilled();
    totals.rounds += 1;
  }
  await crash.start();
  await checkAfterStart('after the sales rounds');
  await crash.stop();
  totals.kills = crash.totalKills;
  expect(faults).toEqual([]);
  expect(totals.bills).toBeGreaterThan(SALE_ROUNDS);
});

test('passes killed during uploads, catalog pages and balance snapshots: every bill on the server once', async () => {
  /** A round's work before its pass: a few sales to upload, every table and the balances to pull again. */
  async function prepareRound(): Promise<void> {
    for (let i = 0; i < 3; i++) await sellOne();
    await b.sql('update public.products set updated_at = now() where org_id = $1', [shop.orgId]);
    await b.sql('update public.parties set updated_at = now() where org_id = $1', [shop.orgId]);
  }
  const killsBefore = { ...crash.kills };
  // How many commands, and of which kind, a round's pass sends, so kills land anywhere in
  // it. What the sales rounds left goes up first: a round has only its own sales.
  await crash.start();
  await fullPass('upload of the sales rounds');
  await prepareRound();
  const before = crash.sent;
  const beforeBy = { ...crash.sentBy };
  await fullPass('measured pass');
  const perPass = Math.max(10, crash.sent - before);
  // Kills aimed at each moment of a pass in turn, so none of them goes untried.
  const aims = (['upload', 'catalog page', 'balances'] as const).map((point) => ({
    point,
    per: Math.max(1, crash.sentBy[point] - beforeBy[point]),
  }));
  await crash.stop();

  for (let round = 0; round < PASS_ROUNDS; round++) {
    await crash.start();
    await checkAfterStart(`pass round ${round}`);
    // A few more sales so each upload has bills to send, then a pass that dies.
    await prepareRound();
    const aim = aims[round % (aims.length + 1)];
    if (aim) crash.armKillAt(aim.point, 1 + Math.random() * aim.per);
    else crash.armKill(1 + Math.random() * perPass);
    await createSyncRunner(counter.syncDeps({ log: () => undefined }))(false);
    await crash.stop();
    totals.rounds += 1;
  }
  await crash.start();
  await fullPass('closing pass');
  await checkAfterStart('after the closing pass');
  await checkServer('after the closing pass');
  const pending = await (await openStore()).select<{ n: number }>("SELECT COUNT(*) AS n FROM bills WHERE status != 'synced'");
  expect(Number(pending[0].n)).toBe(0);
  const [local] = await (await openStore()).select<{ n: number; qty: number }>('SELECT COUNT(*) AS n, SUM(qty_remaining) AS qty FROM batches');
  const { rows } = await b.sql('select count(*)::int as n, sum(qty_remaining)::bigint as qty from public.batches where org_id = $1', [shop.orgId]);
  expect({ n: Number(local.n), qty: Number(local.qty) }).toEqual({ n: rows[0].n, qty: Number(rows[0].qty) });
  await crash.stop();
  totals.kills = crash.totalKills;
  expect(faults).toEqual([]);
  if (PASS_ROUNDS >= aims.length + 1) {
    for (const { point } of aims) expect(crash.kills[point], `kills during ${point}`).toBeGreaterThan(killsBefore[point]);
  }
});
