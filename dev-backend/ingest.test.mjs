// ingest_offline_bill through the data API: acceptance, idempotency, refusals.
import crypto from 'node:crypto';
import { startDevBackend } from './index.mjs';
import { client, ingestArgs, signedIn } from './test-support.mjs';

/** @type {import('./index.mjs').DevBackend} */
let b;
/** @type {NonNullable<import('./index.mjs').DevBackend['demo']>} */
let demo;
/** @type {ReturnType<typeof client>} */
let cashier;

beforeAll(async () => {
  b = await startDevBackend({ quiet: true });
  demo = /** @type {any} */ (b.demo);
  cashier = (await signedIn(b, demo.cashier.email, demo.cashier.password)).db;
});
afterAll(() => b?.stop());

const product = (/** @type {string} */ name) => {
  const p = demo.products.find((x) => x.name === name);
  if (!p) throw new Error(name);
  return p;
};
/** A bill line for the product's batch number `batchNo`. */
const line = (/** @type {string} */ name, /** @type {string} */ batchNo, qty = 1, /** @type {number|undefined} */ price = undefined) => {
  const p = product(name);
  const batch = /** @type {any} */ (p.batches.find((x) => x.batchNo === batchNo));
  return { product_id: p.id, batch_id: batch.id, product_name: p.name, qty, unit_price_minor: price ?? batch.priceMinor };
};
const stock = async (/** @type {string} */ batchId) =>
  (await b.sql('select qty_remaining from batches where id = $1', [batchId])).rows[0].qty_remaining;
const billCount = async () => (await b.sql('select count(*) as n from bills')).rows[0].n;
const ingest = (/** @type {ReturnType<typeof client>} */ db, /** @type {Record<string, unknown>} */ args) =>
  db.rpc('ingest_offline_bill', args);

describe('accepted bills', () => {
  it('stores the bill, its lines and payment, lowers stock and answers an invoice number', async () => {
    const l1 = line('Panadol 500mg Tablet', 'PN2502B', 3);
    const l2 = line('Brufen 400mg Tablet', 'BR2502T', 2);
    const before = [await stock(l1.batch_id), await stock(l2.batch_id)];
    const args = ingestArgs({ orgId: demo.orgId, lines: [l1, l2], discount: 100, cashGiven: 50000,
      billingName: 'Walk-in', notes: 'first sale', provisionalNo: 'P-7' });
    const { data, error } = await ingest(cashier, args);
    expect(error).toBeNull();
    expect(data.invoice_no).toMatch(/^SHF-\d{6}$/);

    const { rows: [bill] } = await b.sql('select * from bills where client_uuid = $1', [args.p_client_uuid]);
    const subtotal = 3 * l1.unit_price_minor + 2 * l2.unit_price_minor;
    expect(bill).toMatchObject({
      org_id: demo.orgId, invoice_no: data.invoice_no, provisional_no: 'P-7', subtotal_minor: subtotal,
      discount_minor: 100, total_minor: subtotal - 100, paid_minor: subtotal - 100, cash_given_minor: 50000,
      change_minor: 50000 - (subtotal - 100), billing_name: 'Walk-in', notes: 'first sale', created_by: demo.cashier.userId,
    });
    const lines = await b.sql('select batch_id, qty, line_total_minor from bill_lines where bill_id = $1 order by line_no', [bill.id]);
    expect(lines.rows).toEqual([
      { batch_id: l1.batch_id, qty: 3, line_total_minor: 3 * l1.unit_price_minor },
      { batch_id: l2.batch_id, qty: 2, line_total_minor: 2 * l2.unit_price_minor },
    ]);
    expect([await stock(l1.batch_id), await stock(l2.batch_id)]).toEqual([before[0] - 3, before[1] - 2]);
    const pay = await b.sql('select amount_minor, method from payments where bill_id = $1', [bill.id]);
    expect(pay.rows).toEqual([{ amount_minor: subtotal - 100, method: 'cash' }]);
  });

  it.each([-365, -30, 0.5])('takes a bill made %s days from now (offline for a while, or a clock a little ahead)', async (days) => {
    const createdAt = daysFromNow(days);
    const args = ingestArgs({ orgId: demo.orgId, lines: [line('Disprin 300mg Tablet', 'DS2406')], createdAt });
    const { error } = await ingest(cashier, args);
    expect(error).toBeNull();
    const { rows: [bill] } = await b.sql('select created_at from bills where client_uuid = $1', [args.p_client_uuid]);
    expect(Date.parse(bill.created_at)).toBe(Date.parse(createdAt));
  });

  it('numbers invoices one after another per shop', async () => {
    const one = await ingest(cashier, ingestArgs({ orgId: demo.orgId, lines: [line('Disprin 300mg Tablet', 'DS2406')] }));
    const two = await ingest(cashier, ingestArgs({ orgId: demo.orgId, lines: [line('Disprin 300mg Tablet', 'DS2406')] }));
    const n = (/** @type {any} */ r) => Number(r.data.invoice_no.slice(4));
    expect(n(two)).toBe(n(one) + 1);
  });

  it('never lowers stock below zero', async () => {
    const l = line('Flagyl 400mg Tablet', 'FL2312Q', 50);
    expect((await ingest(cashier, ingestArgs({ orgId: demo.orgId, lines: [l] }))).error).toBeNull();
    expect(await stock(l.batch_id)).toBe(0);
  });

  it('a credit sale adds its unpaid part to the customer\'s balance', async () => {
    const usman = /** @type {any} */ (demo.parties.find((p) => p.name === 'Muhammad Usman'));
    const l = line('Augmentin 625mg Tablet', 'AG2411M', 2);
    const { error } = await ingest(cashier, ingestArgs({ orgId: demo.orgId, lines: [l], method: 'other', paid: 0, partyId: usman.id }));
    expect(error).toBeNull();
    const { data } = await cashier.rpc('get_debtors', { p_org_id: demo.orgId }).select('party_id,balance_minor');
    expect(/** @type {any[]} */ (data)?.find((/** @type {any} */ r) => r.party_id === usman.id)?.balance_minor).toBe(2 * l.unit_price_minor);
  });
});

describe('idempotency by client id', () => {
  it('the same client id answers the same invoice and makes one bill, stock lowered once', async () => {
    const l = line('Risek 20mg Capsule', 'RK2501G', 2);
    const before = await stock(l.batch_id);
    const args = ingestArgs({ orgId: demo.orgId, lines: [l] });
    const first = await ingest(cashier, args);
    const second = await ingest(cashier, args);
    expect(first.error).toBeNull();
    expect(second.data.invoice_no).toBe(first.data.invoice_no);
    const { rows } = await b.sql('select count(*) as n from bills where client_uuid = $1', [args.p_client_uuid]);
    expect(rows[0].n).toBe(1);
    expect(await stock(l.batch_id)).toBe(before - 2);
  });

  it('holds for concurrent uploads of one bill', async () => {
    const args = ingestArgs({ orgId: demo.orgId, lines: [line('Softin 10mg Tablet', 'SF2405')] });
    const answers = await Promise.all([1, 2, 3, 4].map(() => ingest(cashier, args)));
    expect(answers.map((a) => a.error)).toEqual([null, null, null, null]);
    expect(new Set(answers.map((a) => a.data.invoice_no)).size).toBe(1);
    const { rows } = await b.sql('select count(*) as n from bills where client_uuid = $1', [args.p_client_uuid]);
    expect(rows[0].n).toBe(1);
  });

  it('answers the accepted bill even after the price changed since', async () => {
    const l = line('Gravinate 50mg Tablet', 'GV2408');
    const args = ingestArgs({ orgId: demo.orgId, lines: [l] });
    const first = await ingest(cashier, args);
    await b.sql('update batches set sale_price_minor = sale_price_minor + 500 where id = $1', [l.batch_id]);
    const again = await ingest(cashier, args);
    expect(again.error).toBeNull();
    expect(again.data.invoice_no).toBe(first.data.invoice_no);
  });
});

/** ISO time this many days from now (negative: back). */
const daysFromNow = (/** @type {number} */ days) => new Date(Date.now() + days * 86_400_000).toISOString();

describe('refusals', () => {
  const other = () => ({ id: crypto.randomUUID() });
  /** @type {[string, string, () => Promise<{ db?: ReturnType<typeof client>, args: Record<string, unknown> }>][]} */
  const cases = [
    ['PRICE_MISMATCH', 'PRICE_MISMATCH:Panadol Extra Tablet', async () => ({
      args: ingestArgs({ orgId: demo.orgId, lines: [line('Panadol Extra Tablet', 'PX2409A', 1, 4000)] }) })],
    ['LINE_TOTAL_MISMATCH', 'LINE_TOTAL_MISMATCH', async () => ({
      args: ingestArgs({ orgId: demo.orgId, lines: [{ ...line('Calpol Suspension 90ml', 'CP2412', 2), line_total_minor: 1 }] }) })],
    ['BATCH_NOT_FOUND (unknown batch)', 'BATCH_NOT_FOUND', async () => ({
      args: ingestArgs({ orgId: demo.orgId, lines: [{ ...line('Calpol Suspension 90ml', 'CP2412'), batch_id: other().id }] }) })],
    ['BATCH_NOT_FOUND (another shop\'s batch)', 'BATCH_NOT_FOUND', async () => {
      const { rows: [x] } = await b.sql('select id, product_id, sale_price_minor from batches where org_id = $1 limit 1', [demo.second.orgId]);
      return { args: ingestArgs({ orgId: demo.orgId, lines: [{ product_id: x.product_id, batch_id: x.id, product_name: 'x', qty: 1, unit_price_minor: x.sale_price_minor }] }) };
    }],
    ['BATCH_PRODUCT_MISMATCH', 'BATCH_PRODUCT_MISMATCH', async () => ({
      args: ingestArgs({ orgId: demo.orgId, lines: [{ ...line('Calpol Suspension 90ml', 'CP2412'), product_id: product('Disprin 300mg Tablet').id }] }) })],
    ['PARTY_NOT_FOUND', 'PARTY_NOT_FOUND', async () => ({
      args: ingestArgs({ orgId: demo.orgId, lines: [line('Disprin 300mg Tablet', 'DS2406')], method: 'other', paid: 0, partyId: other().id }) })],
    ...[0, -1, 1.5, '2'].map((qty) => /** @type {[string, string, any]} */ ([`INVALID_QTY (${JSON.stringify(qty)})`, 'INVALID_QTY', async () => ({
      args: ingestArgs({ orgId: demo.orgId, lines: [{ ...line('Disprin 300mg Tablet', 'DS2406'), qty, line_total_minor: 0 }] }) })])),
    ['EMPTY_CART', 'EMPTY_CART', async () => ({ args: { ...ingestArgs({ orgId: demo.orgId, lines: [] }) } })],
    ...['', 'not-a-uuid', undefined].map((id) => /** @type {[string, string, any]} */ ([`MISSING_CLIENT_UUID (${JSON.stringify(id)})`, 'MISSING_CLIENT_UUID', async () => {
      const args = ingestArgs({ orgId: demo.orgId, lines: [line('Disprin 300mg Tablet', 'DS2406')] });
      if (id === undefined) delete args.p_client_uuid;
      else args.p_client_uuid = id;
      return { args };
    }])),
    ['FIELD_TOO_LONG (name)', 'FIELD_TOO_LONG', async () => ({
      args: ingestArgs({ orgId: demo.orgId, lines: [line('Disprin 300mg Tablet', 'DS2406')], billingName: 'x'.repeat(121) }) })],
    ['FIELD_TOO_LONG (notes)', 'FIELD_TOO_LONG', async () => ({
      args: ingestArgs({ orgId: demo.orgId, lines: [line('Disprin 300mg Tablet', 'DS2406')], notes: 'x'.repeat(501) }) })],
    ['NOT_STAFF (viewer)', 'NOT_STAFF', async () => ({
      db: (await signedIn(b, demo.viewer.email, demo.viewer.password)).db,
      args: ingestArgs({ orgId: demo.orgId, lines: [line('Disprin 300mg Tablet', 'DS2406')] }) })],
    ['NOT_ORG_MEMBER (inactive membership)', 'NOT_ORG_MEMBER', async () => ({
      db: (await signedIn(b, demo.email, demo.password)).db,
      args: ingestArgs({ orgId: demo.second.orgId, lines: [line('Disprin 300mg Tablet', 'DS2406')] }) })],
    ['SHORT_PAID_NO_PARTY', 'SHORT_PAID_NO_PARTY', async () => ({
      args: ingestArgs({ orgId: demo.orgId, lines: [line('Disprin 300mg Tablet', 'DS2406', 2)], paid: 100 }) })],
    ...[['9999-12-31'], ['infinity'], ['-infinity'], ['epoch'], [daysFromNow(2), '2 days ahead'], [daysFromNow(-367), '367 days back']].map(
      ([createdAt, label]) => /** @type {[string, string, any]} */ ([`CREATED_AT_OUT_OF_RANGE (${label ?? createdAt})`, 'CREATED_AT_OUT_OF_RANGE', async () => ({
        args: ingestArgs({ orgId: demo.orgId, lines: [line('Disprin 300mg Tablet', 'DS2406')], createdAt }) })])),
    // A scan into a money field, past exact whole numbers of minor units.
    ...[
      ['cash given', { cashGiven: 10008960001000121 }],
      ['cash given, first inexact', { cashGiven: Number.MAX_SAFE_INTEGER + 1 }],
      ['paid', { paid: Number.MAX_SAFE_INTEGER + 1 }],
      ['discount', { discount: 2 ** 60 }],
      ['negative cash given', { cashGiven: -(2 ** 60) }],
    ].map(([label, over]) => /** @type {[string, string, any]} */ ([`AMOUNT_TOO_LARGE (${label})`, 'AMOUNT_TOO_LARGE', async () => ({
      args: ingestArgs({ orgId: demo.orgId, lines: [line('Disprin 300mg Tablet', 'DS2406')], .../** @type {object} */ (over) }) })])),
    ['INVALID_CREATED_AT', 'INVALID_CREATED_AT', async () => ({
      args: ingestArgs({ orgId: demo.orgId, lines: [line('Disprin 300mg Tablet', 'DS2406')], createdAt: 'yesterday-ish' }) })],
  ];

  it.each(cases)('%s: 400, message begins with the code, nothing stored', async (_n, prefix, make) => {
    const { db, args } = await make();
    const bills = await billCount();
    const disprin = product('Disprin 300mg Tablet').batches[0].id;
    const before = await stock(disprin);
    const { data, error, status } = await ingest(db ?? cashier, args);
    expect(data).toBeNull();
    expect(status).toBe(400);
    expect(error?.message.startsWith(prefix)).toBe(true);
    expect(await billCount()).toBe(bills);
    expect(await stock(disprin)).toBe(before);
  });

  it('PRICE_MISMATCH names the item right after the first colon and gives both prices', async () => {
    const l = line('Augmentin 625mg Tablet', 'AG2406K', 1, 56000); // the older batch is still at Rs 520
    const { error } = await ingest(cashier, ingestArgs({ orgId: demo.orgId, lines: [l] }));
    expect(error?.message).toBe('PRICE_MISMATCH:Augmentin 625mg Tablet');
    expect(JSON.parse(/** @type {string} */ (error?.details))).toMatchObject({ server_price_minor: 52000, sent_price_minor: 56000 });
  });

  // The gateway's own answer, read whole, rather than a connection reset mid-upload.
  it.each([
    ['/rest/v1/rpc/ingest_offline_bill', 10 * 1024 * 1024 + 1],
    ['/rest/v1/rpc/ingest_offline_bill', 30 * 1024 * 1024],
    ['/auth/v1/token?grant_type=password', 256 * 1024 + 1],
  ])('a body over the limit of %s (%i bytes) is answered 413', async (path, size) => {
    const bills = await billCount();
    const res = await fetch(`${b.apiUrl}${path}`, {
      method: 'POST',
      headers: { apikey: b.anonKey, 'Content-Type': 'application/json' },
      body: Buffer.alloc(size, 0x20),
    });
    expect(res.status).toBe(413);
    expect((await res.json()).message).toBe('request body too large');
    // The server is still there for the next request.
    expect((await ingest(cashier, ingestArgs({ orgId: demo.orgId, lines: [line('Disprin 300mg Tablet', 'DS2406')] }))).error).toBeNull();
    expect(await billCount()).toBe(bills + 1);
  });

  it('anon may not call it at all (401)', async () => {
    const { status, error } = await ingest(client(b), ingestArgs({ orgId: demo.orgId, lines: [line('Disprin 300mg Tablet', 'DS2406')] }));
    expect(status).toBe(401);
    expect(error?.code).toBe('42501');
  });
});
