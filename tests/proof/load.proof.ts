// Ten counters of one shop at the stand-in server at once, each uploading bills (some of
// them twice, as a counter whose answer was lost does) and pulling catalog pages, for a
// while. No bill may be lost or doubled; the error rate and the server's memory are
// printed.
import { randomUUID } from 'node:crypto';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { buildIngestArgs, type OutboxBill, type OutboxLine } from '../../ui/outbox/queue';
import { PAGE_SIZE } from '../../ui/server/sync';
import { PASSWORD, seeds, signIn, startBackend, type Counter, type DevBackend } from '../support/outboxBackend';

const COUNTERS = Number(process.env.PROOF_LOAD_COUNTERS ?? 10);
const SECONDS = Number(process.env.PROOF_LOAD_SECONDS ?? 20);
const REPORT = process.env.PROOF_LOAD_REPORT;

let b: DevBackend;
let orgId: string;
let batches: { productId: string; name: string; batchId: string; priceMinor: number }[] = [];
const counters: Counter[] = [];

beforeAll(async () => {
  b = await startBackend();
  const seed = await seeds();
  const emails = Array.from({ length: COUNTERS }, (_, i) => `counter-${i}-${randomUUID()}@orvani.test`);
  const shop = await seed.seedShop(b.sql, {
    name: 'Load Pharmacy',
    products: Array.from({ length: 20 }, (_, i) => ({
      name: `Loadamol ${i}`,
      batches: [{ batchNo: `L-${i}`, qty: 10_000_000, priceMinor: 500 + i * 10, expiresInDays: 500 }],
    })),
    members: emails.map((email) => ({ email, password: PASSWORD, role: 'cashier' })),
  });
  orgId = shop.orgId;
  batches = shop.products.map((p) => ({ productId: p.id, name: p.name, batchId: p.batches[0].id, priceMinor: p.batches[0].priceMinor }));
  // Pages worth pulling: more than one full page of products.
  await seed.generateCatalog(b.sql, orgId, { products: 2500, batchesPerProduct: 1, parties: 0 });
  for (const email of emails) counters.push(await signIn(b, email));
});
afterAll(async () => {
  for (const c of counters) await c.dispose();
  await b?.stop();
});

/** Proportional memory (kB) of a process and everything it started. */
function memoryKb(root: number): number {
  const parent = new Map<number, number>();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = (pid: number): number[] => [pid, ...[...parent].filter(([, pp]) => pp === pid).flatMap(([p]) => tree(p))];
  let kb = 0;
  for (const pid of tree(root)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      kb += m ? Number(m[1]) : 0;
    } catch {
      // gone meanwhile
    }
  }
  return kb;
}
const serverMemoryMb = () => (memoryKb(b.pids.postgres) + memoryKb(b.pids.postgrest)) / 1024;

function newBill(no: number): { bill: OutboxBill; lines: OutboxLine[] } {
  const id = randomUUID();
  const lines = Array.from({ length: 1 + (no % 3) }, (_, i) => {
    const t = batches[(no + i * 7) % batches.length];
    const qty = 1 + (no % 4);
    return {
      id: randomUUID(), bill_id: id, product_id: t.productId, product_name: t.name, batch_id: t.batchId, batch_no: 'L',
      qty, unit_price_minor: t.priceMinor, discount_bps: 0, tax_minor: 0, line_total_minor: qty * t.priceMinor,
    } as OutboxLine;
  });
  const total = lines.reduce((s, l) => s + l.line_total_minor, 0);
  const bill = {
    id, org_id: orgId, provisional_no: `P-${no}`, party_id: null, payment_method: 'cash', discount_minor: 0,
    paid_minor: total, created_at_utc: new Date().toISOString(), billing_name: null, notes: null, cash_given_minor: null,
    sync_attempts: 0,
  } as OutboxBill;
  return { bill, lines };
}

test('ten counters upload and pull for a while: no bill lost or doubled', async () => {
  const stats = { requests: 0, errors: 0, bills: 0, retries: 0, pages: 0, pageRows: 0 };
  const answered = new Map<string, string>(); // client id → invoice number the server gave
  const sent = new Set<string>();
  const errorKinds = new Map<string, number>();
  const memory = { startMb: serverMemoryMb(), peakMb: 0, endMb: 0 };
  const end = Date.now() + SECONDS * 1000;
  let no = 0;
  const sampler = setInterval(() => {
    memory.peakMb = Math.max(memory.peakMb, serverMemoryMb());
  }, 1000);

  const error = (what: string) => {
    stats.errors += 1;
    errorKinds.set(what, (errorKinds.get(what) ?? 0) + 1);
  };

  const counter = async (c: Counter, index: number) => {
    let cursor = 0;
    while (Date.now() < end) {
      no += 1;
      const { bill, lines } = newBill(no);
      const args = buildIngestArgs(bill, lines);
      // One upload in five is sent again, as after an answer that never came.
      const times = no % 5 === 0 ? 2 : 1;
      for (let t = 0; t < times; t++) {
        stats.requests += 1;
        sent.add(bill.id);
        const res = await c.client.supabase.rpc('ingest_offline_bill', args);
        const invoice = (res.data as { invoice_no?: string } | null)?.invoice_no;
        if (res.error || !invoice) {
          error(`ingest ${res.status}`);
          continue;
        }
        const before = answered.get(bill.id);
        if (before !== undefined && before !== invoice) error('a retry got another invoice number');
        answered.set(bill.id, invoice);
        if (t === 1) stats.retries += 1;
      }
      stats.bills += 1;
      if ((no + index) % 3 === 0) {
        stats.requests += 1;
        const page = await c.client.supabase
          .from('products')
          .select('id,name,updated_at')
          .order('updated_at', { ascending: true })
          .order('id', { ascending: true })
          .range(cursor, cursor + PAGE_SIZE - 1);
        if (page.error) error(`page ${page.status}`);
        else {
          stats.pages += 1;
          stats.pageRows += page.data.length;
          cursor = page.data.length < PAGE_SIZE ? 0 : cursor + PAGE_SIZE;
        }
      }
    }
  };
  const t0 = performance.now();
  await Promise.all(counters.map((c, i) => counter(c, i)));
  const seconds = (performance.now() - t0) / 1000;
  clearInterval(sampler);
  memory.endMb = serverMemoryMb();
  memory.peakMb = Math.max(memory.peakMb, memory.endMb);

  const { rows } = await b.sql(
    'select client_uuid::text as id, count(*)::int as n from public.bills where org_id = $1 group by client_uuid',
    [orgId],
  );
  const held = new Map((rows as { id: string; n: number }[]).map((r) => [r.id, r.n]));
  let lost = 0;
  let duplicated = 0;
  for (const id of answered.keys()) if (!held.has(id)) lost += 1;
  for (const [id, n] of held) {
    if (n > 1) duplicated += n - 1;
    if (!sent.has(id)) duplicated += n;
  }
  const result = {
    counters: counters.length,
    seconds: Math.round(seconds),
    ...stats,
    billsPerSecond: Math.round(stats.bills / seconds),
    errorRate: stats.requests === 0 ? 0 : stats.errors / stats.requests,
    errorKinds: Object.fromEntries(errorKinds),
    lost,
    duplicated,
    serverMemoryMb: { start: Math.round(memory.startMb), peak: Math.round(memory.peakMb), end: Math.round(memory.endMb) },
  };
  console.log('load:', JSON.stringify(result));
  if (REPORT) writeFileSync(REPORT, JSON.stringify(result));
  expect({ lost, duplicated }).toEqual({ lost: 0, duplicated: 0 });
  expect(answered.size).toBeGreaterThan(0);
  expect(stats.pages).toBeGreaterThan(0);
});
