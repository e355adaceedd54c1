// The upload queue against the dev backend over real HTTP and the real SQL layer.
import { randomUUID } from 'node:crypto';
import { startTestStore, type TestStore } from '../../tests/support/testStore';
import { parkReason } from './parkReason';
import {
  BUSY_WAIT_FIRST_MS,
  UploadBackoff,
  buildIngestArgs,
  classifyPushError,
  pushPendingBills,
  reportParkedBills,
  type OutboxBill,
  type OutboxLine,
} from './queue';
import { getRejectedBills, retryParkedBill } from './review';
import {
  addBill,
  billTime,
  lineOf,
  localBill,
  newShop,
  serverBills,
  signIn,
  startBackend,
  type Counter,
  type DevBackend,
  type FaultRule,
  type TestShop,
} from '../../tests/support/outboxBackend';

const INGEST = '/rest/v1/rpc/ingest_offline_bill';
const REPORT = '/api/desktop/bill-problem';

describe('buildIngestArgs', () => {
  const bill: OutboxBill = {
    id: 'b1',
    org_id: 'o1',
    provisional_no: 'P-7',
    party_id: null,
    payment_method: 'cash',
    discount_minor: 50,
    paid_minor: 950,
    created_at_utc: '2025-03-01T10:00:00.000Z',
    billing_name: null,
    notes: null,
    cash_given_minor: null,
    sync_attempts: 0,
  };
  const line = {
    id: 'l1',
    bill_id: 'b1',
    product_id: 'p1',
    product_name: 'Panadol',
    batch_id: 'bt1',
    batch_no: 'X1',
    qty: 2,
    unit_price_minor: 500,
    discount_bps: 0,
    tax_minor: 0,
    line_total_minor: 1000,
    currency_code: 'PKR',
  } as OutboxLine;

  it('sends the members in order, a null party as JSON null, and nothing the server works out itself', () => {
    const args = buildIngestArgs(bill, [line]);
    expect(Object.keys(args)).toEqual([
      'p_org_id', 'p_client_uuid', 'p_lines', 'p_discount_minor', 'p_method', 'p_paid_minor',
      'p_party_id', 'p_created_at', 'p_provisional_no',
    ]);
    expect(Object.keys(args.p_lines[0])).toEqual([
      'product_id', 'batch_id', 'product_name', 'qty', 'unit_price_minor', 'line_total_minor',
    ]);
    expect(JSON.parse(JSON.stringify(args))).toEqual({
      p_org_id: 'o1',
      p_client_uuid: 'b1',
      p_lines: [{ product_id: 'p1', batch_id: 'bt1', product_name: 'Panadol', qty: 2, unit_price_minor: 500, line_total_minor: 1000 }],
      p_discount_minor: 50,
      p_method: 'cash',
      p_paid_minor: 950,
      p_party_id: null,
      p_created_at: '2025-03-01T10:00:00.000Z',
      p_provisional_no: 'P-7',
    });
  });

  it.each([
    ['empty name and remark are left out', { billing_name: '', notes: '' }, {}],
    ['name, remark and cash given are sent last, in order', { billing_name: 'Ali', notes: 'fridge', cash_given_minor: 1000 },
      { p_billing_name: 'Ali', p_notes: 'fridge', p_cash_given_minor: 1000 }],
    ['cash given of 0 is sent', { cash_given_minor: 0 }, { p_cash_given_minor: 0 }],
  ])('%s', (_name, over, extra) => {
    const args = buildIngestArgs({ ...bill, ...over } as OutboxBill, [line]) as unknown as Record<string, unknown>;
    const keys = Object.keys(args);
    expect(keys.slice(9)).toEqual(Object.keys(extra));
    for (const [k, v] of Object.entries(extra)) expect(args[k]).toBe(v);
  });
});

describe('classifyPushError', () => {
  it.each([
    ['TypeError: fetch failed', '', 0, 'offline'],
    ['JWT expired', 'PGRST301', 401, 'offline'],
    ['whatever', '', 401, 'offline'],
    ['JWSError', 'PGRST302', 400, 'offline'],
    // a token problem outranks a refusal code
    ['PRICE_MISMATCH:x', '', 401, 'offline'],
    ['permission denied for function', '42501', 403, 'refused'],
    ['PRICE_MISMATCH:Panadol', 'P0001', 400, 'refused'],
    ['SHORT_PAID_NO_PARTY: paid 1 of 2', 'P0001', 400, 'refused'],
    // a refusal code with a 5xx is still a refusal
    ['NOT_ORG_MEMBER: x', '', 500, 'refused'],
    ['injected fault 503', 'DEV_FAULT', 503, 'server-down'],
    ['internal error', '', 500, 'server-down'],
    ['bad gateway', '', 502, 'server-down'],
    ['gateway timeout', '', 504, 'server-down'],
    ['too many requests', '', 429, 'server-down'],
    ['no answer to the upload within 30 s', '', 408, 'server-down'],
    ["CREATED_AT_OUT_OF_RANGE: 9999-12-31 is too far from the server's time", 'P0001', 400, 'refused'],
    ['INVALID_METHOD: unknown payment method', 'P0001', 400, 'failed'],
    ['Could not find the function', 'PGRST202', 404, 'failed'],
  ])('%s / %s / %i → %s', (message, code, status, kind) => {
    expect(classifyPushError(message, code, status)).toBe(kind);
  });
});

let b: DevBackend;
let shop: TestShop;
let counter: Counter;
let store: TestStore;

beforeAll(async () => {
  b = await startBackend();
  shop = await newShop(b, {
    products: [
      { name: 'Panadol 500mg Tablet', batches: [{ batchNo: 'PN1', expiresInDays: 300, qty: 500, priceMinor: 2860 }] },
      { name: 'Risek 20mg Capsule', batches: [{ batchNo: 'RK1', expiresInDays: 300, qty: 500, priceMinor: 33000 }] },
      { name: 'Brufen 400mg Tablet', batches: [{ batchNo: 'BR1', expiresInDays: 300, qty: 500, priceMinor: 6200 }] },
    ],
    parties: [{ name: 'Ahmed Raza', creditLimitMinor: 500000 }],
  });
  counter = await signIn(b, shop.email);
});
afterAll(async () => {
  await counter?.dispose();
  await b?.stop();
});

/** A fresh real store per test of the describe block that calls it. */
function withStore(): void {
  beforeEach(async () => {
    store = await startTestStore();
    counter.log.length = 0;
    counter.http.sent.length = 0;
  });
  afterEach(async () => {
    b.clearFaults();
    await store.dispose();
  });
}

const push = () => pushPendingBills(shop.orgId, counter.outboxDeps());

describe('pushPendingBills', () => {
  withStore();

  it('takes three bills oldest first, parks the refused second one and goes on', async () => {
    const third = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 2)], createdAt: billTime(63) });
    const first = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0, 2)], createdAt: billTime(61) });
    // sold at an older price that the server no longer has
    const second = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 1, 1, 30000)], createdAt: billTime(62) });

    expect(await push()).toEqual({ pushed: 2, pushedWithParty: 0, rejected: 1, remaining: 0 });

    const sentOrder = counter.http.to(INGEST).map((r) => JSON.parse(r.body ?? '{}').p_client_uuid);
    expect(sentOrder).toEqual([first, second, third]);
    for (const id of [first, third]) {
      const bill = await localBill(id);
      const onServer = await serverBills(b, id);
      expect(onServer).toHaveLength(1);
      expect(bill).toMatchObject({ status: 'synced', invoice_no: onServer[0].invoice_no, sync_error: null, sync_attempts: 0, balance_pending: 1 });
    }
    const parked = await localBill(second);
    expect(parked).toMatchObject({ status: 'rejected', sync_attempts: 1 });
    expect(parkReason(parked.sync_error)).toEqual({ reason: 'price', item: 'Risek 20mg Capsule' });
    // reported once, with the host's version
    expect(parked.reported_at).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
    const { rows } = await b.sql('select provisional_no, error, attempts, total_minor, currency, app_version from public.bill_problem_reports where client_uuid = $1', [second]);
    expect(rows).toEqual([{ provisional_no: expect.any(String), error: parked.sync_error, attempts: 1, total_minor: 30000, currency: 'PKR', app_version: '0.3.22-test' }]);
  });

  it('counts a credit bill as pushed with a party and sends a cash bill with a null party', async () => {
    const party = shop.parties[0].id;
    const credit = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0)], partyId: party, method: 'other', paidMinor: 0 });
    const cash = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 2)] });
    expect(await push()).toEqual({ pushed: 2, pushedWithParty: 1, rejected: 0, remaining: 0 });
    const bodies = counter.http.to(INGEST).map((r) => JSON.parse(r.body ?? '{}'));
    expect(bodies.find((x) => x.p_client_uuid === credit).p_party_id).toBe(party);
    const cashBody = bodies.find((x) => x.p_client_uuid === cash);
    expect(cashBody).toHaveProperty('p_party_id', null);
    expect(cashBody).not.toHaveProperty('p_billing_name');
    expect(cashBody).not.toHaveProperty('p_notes');
    expect(cashBody).not.toHaveProperty('p_cash_given_minor');
  });

  it('leaves the bill’s local owner out of the upload: the body is the same with or without one', async () => {
    const owner = 'aaaaaaaa-0000-4000-8000-00000000beef';
    const same = { orgId: shop.orgId, lines: [lineOf(shop, 2)], method: 'cash', cashGivenMinor: 10000, billingName: 'Ali', notes: 'x' };
    const owned = await addBill({ ...same, userId: owner, provisionalNo: 'P-owner', createdAt: billTime(70) });
    const unowned = await addBill({ ...same, userId: null, provisionalNo: 'P-owner', createdAt: billTime(70) });
    expect(await push()).toMatchObject({ pushed: 2, rejected: 0 });
    const bodies = new Map(counter.http.to(INGEST).map((r) => [JSON.parse(r.body ?? '{}').p_client_uuid as string, r.body ?? '']));
    expect(bodies.get(owned)).toContain(owned);
    expect(bodies.get(owned)).not.toContain(owner);
    expect(bodies.get(owned)!.replaceAll(owned, 'ID')).toBe(bodies.get(unowned)!.replaceAll(unowned, 'ID'));
    // The server takes the uploader as the author, whatever the counter holds.
    const { rows } = await b.sql('select created_by from public.bills where client_uuid = $1', [owned]);
    expect(rows).toEqual([{ created_by: shop.userId }]);
  });

  // Two pending bills; the fault hits the first upload only.
  it.each<[string, FaultRule, { first: object; second: object; remaining: number; rejected: number }]>([
    ['no network', { path: INGEST, drop: 'before' },
      { first: { status: 'pending', sync_attempts: 0, sync_error: null }, second: { status: 'pending', sync_attempts: 0 }, remaining: 2, rejected: 0 }],
    ['an expired sign-in (401)', { path: INGEST, status: 401, body: { code: 'PGRST301', message: 'JWT expired', details: null, hint: null } },
      { first: { status: 'pending', sync_attempts: 0, sync_error: null }, second: { status: 'pending', sync_attempts: 0 }, remaining: 2, rejected: 0 }],
    ['a token error with another status', { path: INGEST, status: 400, body: { code: 'PGRST302', message: 'Anonymous access is disabled' } },
      { first: { status: 'pending', sync_attempts: 0, sync_error: null }, second: { status: 'pending', sync_attempts: 0 }, remaining: 2, rejected: 0 }],
    // the server is down: no try is used up, and the run stops
    ['a server error (503)', { path: INGEST, status: 503 },
      { first: { status: 'pending', sync_attempts: 0, sync_error: null }, second: { status: 'pending', sync_attempts: 0, sync_error: null }, remaining: 2, rejected: 0 }],
    ['too many requests (429)', { path: INGEST, status: 429 },
      { first: { status: 'pending', sync_attempts: 0, sync_error: null }, second: { status: 'pending', sync_attempts: 0, sync_error: null }, remaining: 2, rejected: 0 }],
    ['an unlisted refusal (400)', { path: INGEST, status: 400, body: { code: 'P0001', message: 'INVALID_METHOD: unknown payment method' } },
      { first: { status: 'pending', sync_attempts: 1, sync_error: 'INVALID_METHOD: unknown payment method' }, second: { status: 'synced' }, remaining: 1, rejected: 0 }],
    // taken but not numbered: the bill stays queued without using a try; the server answers
    // a retry with the same bill
    ['an answer without an invoice number', { path: INGEST, status: 200, body: { bill_id: 'x' } },
      { first: { status: 'pending', sync_attempts: 0, invoice_no: null, sync_error: null }, second: { status: 'synced' }, remaining: 1, rejected: 0 }],
    ['a privilege refusal (42501) without row-level security in it', { path: INGEST, status: 403, body: { code: '42501', message: 'permission denied for function ingest_offline_bill' } },
      { first: { status: 'rejected', sync_attempts: 1, sync_error: 'permission denied for function ingest_offline_bill' }, second: { status: 'synced' }, remaining: 0, rejected: 1 }],
  ])('%s', async (_name, rule, expected) => {
    const first = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0)] });
    const second = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 2)] });
    b.fault(rule);
    const result = await push();
    expect(result).toMatchObject({ rejected: expected.rejected, remaining: expected.remaining });
    expect(await localBill(first)).toMatchObject(expected.first);
    expect(await localBill(second)).toMatchObject(expected.second);
    if (expected.rejected > 0) expect(parkReason((await localBill(first)).sync_error).reason).toBe('other');
  });

  // Five passes in a row meet the same trouble; the oldest bill had already failed four
  // times on its own account.
  it.each<[string, FaultRule]>([
    ['503', { path: INGEST, status: 503, times: 5 }],
    ['429', { path: INGEST, status: 429, times: 5, body: { code: 'over_request_rate_limit', message: 'slow down' } }],
    ['502 and 504', { path: INGEST, status: 502, times: 3 }],
    ['accepted without an invoice number', { path: INGEST, status: 200, times: 15, body: { bill_id: 'x', invoice_no: null } }],
  ])('a short outage (%s) parks no bill and uses up no try', async (_name, rule) => {
    const worn = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0)], syncAttempts: 4, syncError: 'earlier', createdAt: billTime(61) });
    const fresh = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 2)], createdAt: billTime(62) });
    const credit = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 1)], partyId: shop.parties[0].id, method: 'other', paidMinor: 0, createdAt: billTime(63) });
    b.fault(rule);
    if (rule.status === 502) b.fault({ path: INGEST, status: 504, times: 2 });
    for (let pass = 0; pass < 5; pass++) {
      expect(await push()).toEqual({ pushed: 0, pushedWithParty: 0, rejected: 0, remaining: 3 });
    }
    expect(await localBill(worn)).toMatchObject({ status: 'pending', sync_attempts: 4, sync_error: 'earlier' });
    for (const id of [fresh, credit]) expect(await localBill(id)).toMatchObject({ status: 'pending', sync_attempts: 0, sync_error: null });

    // The server is back: every bill takes its number.
    expect(await push()).toEqual({ pushed: 3, pushedWithParty: 1, rejected: 0, remaining: 0 });
    for (const id of [worn, fresh, credit]) {
      const [onServer] = await serverBills(b, id);
      expect(await localBill(id)).toMatchObject({ status: 'synced', invoice_no: onServer.invoice_no, sync_attempts: 0 });
    }
  });

  it('an upload without an answer within its time limit counts as a busy server', async () => {
    const first = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0)], syncAttempts: 4, createdAt: billTime(61) });
    const second = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 2)], createdAt: billTime(62) });
    b.fault({ path: INGEST, delayMs: 1500 });
    const backoff = new UploadBackoff();
    const result = await pushPendingBills(shop.orgId, counter.outboxDeps({ uploadTimeoutMs: 300, backoff }));
    expect(result).toEqual({ pushed: 0, pushedWithParty: 0, rejected: 0, remaining: 2 });
    expect(await localBill(first)).toMatchObject({ status: 'pending', sync_attempts: 4 });
    expect(await localBill(second)).toMatchObject({ status: 'pending', sync_attempts: 0 });
    expect(counter.http.to(INGEST)).toHaveLength(1);
    expect(backoff.waiting(Date.now())).toBe(true);
  });

  it('after a busy answer, silent runs leave the server alone for a while that doubles; others upload', async () => {
    const id = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0)] });
    let t = Date.parse('2026-01-01T00:00:00Z');
    const backoff = new UploadBackoff();
    const run = (silent: boolean) => pushPendingBills(shop.orgId, counter.outboxDeps({ backoff, silent, now: () => new Date(t) }));
    const sent = () => counter.http.to(INGEST).length;

    b.fault({ path: INGEST, status: 503 });
    await run(true);
    expect(sent()).toBe(1);
    t += BUSY_WAIT_FIRST_MS - 1;
    await run(true);
    expect(sent()).toBe(1); // still waiting
    b.fault({ path: INGEST, status: 429 });
    await run(false); // the cashier asked: it goes
    expect(sent()).toBe(2);
    t += 2 * BUSY_WAIT_FIRST_MS - 1;
    expect(await run(true)).toMatchObject({ pushed: 0, remaining: 1 });
    expect(sent()).toBe(2); // twice as long now
    t += 1;
    expect(await run(true)).toMatchObject({ pushed: 1, remaining: 0 });
    expect((await localBill(id)).status).toBe('synced');
    // An answer ends the wait altogether.
    expect(backoff.waiting(t)).toBe(false);
  });

  it('loses nor doubles a bill whose answer was lost after the server took it', async () => {
    const id = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0, 3)] });
    b.fault({ path: INGEST, drop: 'after' });
    expect(await push()).toEqual({ pushed: 0, pushedWithParty: 0, rejected: 0, remaining: 1 });
    expect(await localBill(id)).toMatchObject({ status: 'pending', sync_attempts: 0, invoice_no: null });
    const committed = await serverBills(b, id);
    expect(committed).toHaveLength(1);

    expect(await push()).toEqual({ pushed: 1, pushedWithParty: 0, rejected: 0, remaining: 0 });
    expect(await localBill(id)).toMatchObject({ status: 'synced', invoice_no: committed[0].invoice_no });
    expect(await serverBills(b, id)).toEqual(committed);
  });

  it('parks a bill on its fifth failure with the reason other, and a bill that succeeds after failures starts clean', async () => {
    const failing = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0)], syncAttempts: 4, syncError: 'earlier' });
    const recovering = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 2)], syncAttempts: 3, syncError: 'earlier' });
    b.fault({ path: INGEST, status: 400, body: { code: 'XX000', message: 'something odd happened' } });
    expect(await push()).toMatchObject({ pushed: 1, rejected: 1, remaining: 0 });
    const parked = await localBill(failing);
    expect(parked).toMatchObject({ status: 'rejected', sync_attempts: 5, sync_error: 'something odd happened' });
    expect(parkReason(parked.sync_error).reason).toBe('other');
    expect(await localBill(recovering)).toMatchObject({ status: 'synced', sync_attempts: 0, sync_error: null, balance_pending: 1 });
  });

  it('uploads only the given shop and leaves other shops\u2019 bills queued', async () => {
    const mine = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0)] });
    const other = await addBill({ orgId: randomUUID(), lines: [lineOf(shop, 0)] });
    expect(await push()).toMatchObject({ pushed: 1, remaining: 0 });
    expect((await localBill(mine)).status).toBe('synced');
    expect(await localBill(other)).toMatchObject({ status: 'pending', sync_attempts: 0 });
  });

  it('fails when the local store fails', async () => {
    await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0)] });
    await store.tool.stop();
    await expect(push()).rejects.toThrow(/orvani-sql exited/);
  });
});

describe('reportParkedBills', () => {
  withStore();

  const parkedBill = (n: number) =>
    addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0)], status: 'rejected', syncAttempts: 1, syncError: `PRICE_MISMATCH:item ${n}` });

  it('stops at a non-2xx answer without marking, and the next run reports every bill once', async () => {
    const a = await parkedBill(1);
    const c = await parkedBill(2);
    b.fault({ path: REPORT, status: 500 });
    await reportParkedBills(shop.orgId, counter.outboxDeps());
    expect(counter.http.to(REPORT)).toHaveLength(1);
    expect((await localBill(a)).reported_at).toBeNull();
    expect((await localBill(c)).reported_at).toBeNull();

    await reportParkedBills(shop.orgId, counter.outboxDeps());
    await reportParkedBills(shop.orgId, counter.outboxDeps());
    expect(counter.http.to(REPORT)).toHaveLength(3);
    expect((await localBill(a)).reported_at).not.toBeNull();
    expect((await localBill(c)).reported_at).not.toBeNull();
    const sent = counter.http.to(REPORT)[1];
    expect(sent.headers.authorization).toBe(`Bearer ${(await counter.client.getSession())?.access_token}`);
    expect(sent.headers.apikey).toBeUndefined();
    expect(Object.keys(JSON.parse(sent.body ?? '{}'))).toEqual([
      'clientUuid', 'provisionalNo', 'error', 'attempts', 'totalMinor', 'currency', 'appVersion',
    ]);
  });

  it.each<[string, FaultRule, number]>([
    ['a dropped connection', { path: REPORT, drop: 'before' }, 10_000],
    ['no answer within the time limit', { path: REPORT, delayMs: 1500 }, 300],
  ])('%s fails the report, which the upload only logs', async (_name, rule, limit) => {
    const parked = await parkedBill(3);
    const pending = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0)] });
    b.fault(rule);
    const result = await pushPendingBills(shop.orgId, counter.outboxDeps({ reportTimeoutMs: limit }));
    expect(result).toEqual({ pushed: 1, pushedWithParty: 0, rejected: 0, remaining: 0 });
    expect((await localBill(parked)).reported_at).toBeNull();
    expect((await localBill(pending)).status).toBe('synced');
    expect(counter.log.map((l) => l[0])).toEqual(['parked bill report failed:']);
  });

  it('sends "unknown" when the host cannot say its version, and nothing without a session', async () => {
    const id = await parkedBill(4);
    await reportParkedBills(shop.orgId, counter.outboxDeps({ accessToken: async () => null }));
    expect(counter.http.to(REPORT)).toHaveLength(0);
    await reportParkedBills(shop.orgId, counter.outboxDeps({ appVersion: () => Promise.reject(new Error('no host')) }));
    const { rows } = await b.sql('select app_version from public.bill_problem_reports where client_uuid = $1', [id]);
    expect(rows).toEqual([{ app_version: 'unknown' }]);
  });
});

describe('review', () => {
  withStore();

  it('lists the current shop\u2019s parked bills newest first, and Try again sends the same sale', async () => {
    const { setMeta, META } = await import('../store');
    await setMeta(META.orgId, shop.orgId);
    const older = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 1, 1, 30000)], createdAt: billTime(10) });
    const newer = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0)], createdAt: billTime(20), status: 'rejected', syncError: 'NOT_STAFF: x', syncAttempts: 1 });
    await addBill({ orgId: randomUUID(), lines: [lineOf(shop, 0)], status: 'rejected', syncError: 'x' });

    await push();
    expect((await getRejectedBills()).map((r) => r.id)).toEqual([newer, older]);
    const listed = (await getRejectedBills())[1];
    expect(listed).toEqual({
      id: older,
      provisional_no: expect.any(String),
      total_minor: 30000,
      currency_code: 'PKR',
      sync_error: 'PRICE_MISMATCH:Risek 20mg Capsule',
      created_at_utc: billTime(10),
    });
    expect((await localBill(older)).reported_at).not.toBeNull();

    // the owner sets the old price back online, then Try again
    await b.sql('update public.batches set sale_price_minor = 30000 where id = $1', [shop.products[1].batches[0].id]);
    await retryParkedBill(older);
    expect(await localBill(older)).toMatchObject({ status: 'pending', sync_attempts: 0, sync_error: null, reported_at: null });
    expect((await getRejectedBills()).map((r) => r.id)).toEqual([newer]);

    expect(await push()).toMatchObject({ pushed: 1, remaining: 0 });
    expect((await localBill(older)).status).toBe('synced');
    // a second press on a bill that is no longer parked changes nothing
    await retryParkedBill(older);
    expect((await localBill(older)).status).toBe('synced');
    await b.sql('update public.batches set sale_price_minor = 33000 where id = $1', [shop.products[1].batches[0].id]);
  });
});
