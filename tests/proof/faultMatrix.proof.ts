// The fault matrix: each fault the stand-in server can be told to make, set over its
// loopback control route, against the real upload queue and sync pass on the real SQL
// tool. After the faulted pass every bill is in a state the queue promises; after the
// server behaves again each bill the server holds is there once.
import { writeFileSync } from 'node:fs';
import { pushPendingBills } from '../../ui/outbox/queue';
import { retryParkedBill } from '../../ui/outbox/review';
import {
  addBill,
  lineOf,
  localBill,
  newShop,
  serverBills,
  signIn,
  startBackend,
  type Counter,
  type DevBackend,
  type TestShop,
} from '../support/outboxBackend';
import { createSyncRunner } from '../../ui/server/sync';
import { readCursor } from '../../ui/store';
import { startTestStore, type TestStore } from '../support/testStore';

const INGEST = '/rest/v1/rpc/ingest_offline_bill';
const REPORT = process.env.PROOF_FAULT_REPORT;
const cells: { cell: string; pass: boolean }[] = [];

let b: DevBackend;
let shop: TestShop;
let counter: Counter;
let store: TestStore;

beforeAll(async () => {
  b = await startBackend();
  shop = await newShop(b, {
    products: [{ name: 'Faultazole 20mg', batches: [{ batchNo: 'F-1', qty: 10_000, priceMinor: 1500, expiresInDays: 300 }] }],
  });
  counter = await signIn(b, shop.email);
});
afterAll(async () => {
  if (REPORT) writeFileSync(REPORT, JSON.stringify(cells));
  await counter?.dispose();
  await b?.stop();
});
beforeEach(async () => {
  store = await startTestStore();
});
afterEach(async () => {
  await control('/__control/clear', {});
  await store.dispose();
});

/** Sets faults the way another process would: over the dev-only control route. */
async function control(path: string, body: unknown): Promise<void> {
  const res = await fetch(`${b.apiUrl}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!res.ok && res.status !== 204) throw new Error(`control ${path}: ${res.status} ${await res.text()}`);
}

type Status = 'pending' | 'synced' | 'rejected';

interface Cell {
  name: string;
  rule: Record<string, unknown>;
  /** Each bill's state after the faulted pass. */
  after: Status;
  /** How many times the server holds each bill after the faulted pass; null: either. */
  onServer: 0 | 1 | null;
  /** Whether the faulted pass used up one of the bill's tries. */
  triesUsed: number;
  /** The state after a pass with the server well again (parked bills stay parked). */
  settled: Status;
  /** The time limit of an upload, when the cell needs a short one. */
  uploadTimeoutMs?: number;
}

const refusal = { code: 'P0001', message: 'PRICE_MISMATCH:the price changed', details: null, hint: null };

const uploadCells: Cell[] = [
  { name: '5xx', rule: { status: 503, times: 50 }, after: 'pending', onServer: 0, triesUsed: 0, settled: 'synced' },
  {
    name: '401 refused token',
    rule: { status: 401, times: 50, body: { code: 'PGRST301', message: 'JWT expired', details: null, hint: null } },
    after: 'pending', onServer: 0, triesUsed: 0, settled: 'synced',
  },
  // Whether the server still takes a bill whose sender gave up is its own affair.
  { name: 'timeout', rule: { delayMs: 1500, times: 1 }, after: 'pending', onServer: null, triesUsed: 0, settled: 'synced', uploadTimeoutMs: 500 },
  { name: 'drop before commit', rule: { drop: 'before', times: 50 }, after: 'pending', onServer: 0, triesUsed: 0, settled: 'synced' },
  { name: 'drop after commit', rule: { drop: 'after', times: 1 }, after: 'pending', onServer: 1, triesUsed: 0, settled: 'synced' },
  { name: 'malformed JSON', rule: { malformed: true, times: 50 }, after: 'pending', onServer: 1, triesUsed: 1, settled: 'synced' },
  { name: 'refuse every bill', rule: { status: 400, body: refusal, times: 1000 }, after: 'rejected', onServer: 0, triesUsed: 1, settled: 'rejected' },
  { name: 'bill answered without its number', rule: { dropField: 'invoice_no', times: 50 }, after: 'pending', onServer: 1, triesUsed: 0, settled: 'synced' },
];

describe('upload faults', () => {
  it.each(uploadCells)('$name', async (cell) => {
    let pass = false;
    try {
      const ids = [];
      for (let i = 0; i < 3; i++) ids.push(await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0, 1 + i)] }));
      await control('/__control/fault', { path: INGEST, method: 'POST', ...cell.rule });
      await pushPendingBills(shop.orgId, counter.outboxDeps(cell.uploadTimeoutMs ? { uploadTimeoutMs: cell.uploadTimeoutMs } : {}));

      const first = await localBill(ids[0]);
      expect(first.status).toBe(cell.after);
      expect(first.sync_attempts).toBe(cell.after === 'rejected' ? 1 : cell.triesUsed);
      expect(first.invoice_no).toBeNull();
      if (cell.onServer !== null) expect((await serverBills(b, ids[0])).length).toBe(cell.onServer);
      if (cell.after === 'rejected') expect(first.sync_error).toBe(refusal.message);
      // A fault that says the server is unwell stops the run: the later bills wait unspent.
      if (cell.triesUsed === 0 && cell.rule.times !== 1) {
        for (const id of ids.slice(1)) expect(await localBill(id)).toMatchObject({ status: 'pending', sync_attempts: 0 });
      }

      await control('/__control/clear', {});
      const again = await pushPendingBills(shop.orgId, counter.outboxDeps());
      for (const id of ids) {
        const bill = await localBill(id);
        const held = await serverBills(b, id);
        expect(bill.status).toBe(cell.settled);
        if (cell.settled === 'synced') {
          expect(held).toHaveLength(1);
          expect(bill.invoice_no).toBe(held[0].invoice_no);
        } else {
          expect(held).toHaveLength(0);
        }
      }
      expect(again.remaining).toBe(0);
      if (cell.settled === 'rejected') {
        // Parked bills wait for the cashier; Try again sends the same sale once.
        for (const id of ids) await retryParkedBill(id);
        await pushPendingBills(shop.orgId, counter.outboxDeps());
        for (const id of ids) {
          expect((await localBill(id)).status).toBe('synced');
          expect(await serverBills(b, id)).toHaveLength(1);
        }
      }
      pass = true;
    } finally {
      cells.push({ cell: `upload: ${cell.name}`, pass });
    }
  });
});

describe('catalog faults', () => {
  const pageCells: { name: string; rule: { path: string } & Record<string, unknown>; firstOk: boolean }[] = [
    { name: 'slow pages', rule: { path: '/rest/v1/products', method: 'GET', delayMs: 800, times: 3 }, firstOk: true },
    { name: '5xx on a page', rule: { path: '/rest/v1/batches', method: 'GET', status: 502, times: 1 }, firstOk: false },
    { name: 'malformed page', rule: { path: '/rest/v1/batches', method: 'GET', malformed: true, times: 1 }, firstOk: false },
    { name: 'page dropped', rule: { path: '/rest/v1/products', method: 'GET', drop: 'before', times: 1 }, firstOk: false },
  ];
  it.each(pageCells)('$name', async ({ name, rule, firstOk }) => {
    let pass = false;
    try {
      const bill = await addBill({ orgId: shop.orgId, lines: [lineOf(shop)] });
      await control('/__control/fault', rule);
      const run = createSyncRunner(counter.syncDeps());
      const first = await run(false);
      expect(first.ok).toBe(firstOk);
      // A failed pass keeps no position it did not finish.
      if (!firstOk) expect(await readCursor(rule.path.split('/').pop() as 'products' | 'batches')).toMatch(/^1970-/);
      const second = await run(false);
      expect(second.ok).toBe(true);
      const batches = await store.db.select<{ n: number }>('SELECT COUNT(*) AS n FROM batches');
      expect(Number(batches[0].n)).toBe(shop.products.reduce((n, p) => n + p.batches.length, 0));
      expect((await localBill(bill)).status).toBe('synced');
      expect(await serverBills(b, bill)).toHaveLength(1);
      pass = true;
    } finally {
      cells.push({ cell: `catalog: ${name}`, pass });
    }
  });
});
