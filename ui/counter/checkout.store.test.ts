import { AsyncLocalStorage } from 'node:async_hooks';
import { fill, messages } from '../text/messages';
import { setTransport, type Transport } from '../host';
import { DB_URL, META, NO_SHOP_ID, SHOP_BOUND_META_KEYS, getMeta, keepOnlyShop, setMeta, upsertRows } from '../store';
import { countPendingBills } from '../store/outbox';
import { BILL_WRITE_COLUMNS } from '../store/sales';
import { SHOP_B, startTestStore, type TestStore } from '../../tests/support/testStore';
import { startSqlTool, type SqlTool } from '../../tests/support/sqlTool';
import { addProduct, type BatchMemory, type CartLine, type PaymentMethod } from './cart';
import {
  amountTooLargeText,
  checkout,
  checkoutInput,
  creditCheckForParty,
  saveOfflineBill,
  type CheckoutInput,
  type CheckoutOutcome,
  type CheckoutRequest,
  type LastSale,
  type PaymentTexts,
} from './checkout';
import { searchProducts, type CustomerMatch } from './search';
import { FIXTURE_SHOP, seedBatches, seedParties, seedProducts, seedShop } from '../../tests/support/counterFixtures';

let store: TestStore;
beforeEach(async () => {
  store = await startTestStore();
  await seedShop();
  await seedProducts([
    { id: 'pan', name: 'Panadol 500mg', salt: 'Paracetamol' },
    { id: 'bru', name: 'Brufen 400mg', salt: 'Ibuprofen' },
    { id: 'aug', name: 'Augmentin 625mg' },
  ]);
  await seedBatches([
    { id: 'pan-1', product_id: 'pan', exp_date: '2030-01-01', qty_remaining: 3, sale_price_minor: 10000 },
    { id: 'pan-2', product_id: 'pan', exp_date: '2031-01-01', qty_remaining: 5, sale_price_minor: 12000 },
    { id: 'bru-1', product_id: 'bru', exp_date: '2030-06-01', qty_remaining: 10, sale_price_minor: 25000 },
    { id: 'aug-1', product_id: 'aug', exp_date: '2030-03-01', qty_remaining: 4, sale_price_minor: 50000 },
  ]);
  await seedParties([
    { id: 'cust-1', name: 'Ahmed Ali', phone: '03001234567', credit_limit_minor: 500000 },
    { id: 'cust-free', name: 'No Limit', credit_limit_minor: null },
  ]);
});
afterEach(async () => {
  await store.dispose();
});

const AHMED: CustomerMatch = { id: 'cust-1', type: 'customer', name: 'Ahmed Ali', phone: '03001234567', credit_limit_minor: 500000 };

/** Adds products to a cart the way the screen does: search, then one add per press. */
async function cartOf(adds: [term: string, times: number][]): Promise<{ cart: CartLine[]; remembered: BatchMemory }> {
  let cart: CartLine[] = [];
  let remembered: BatchMemory = new Map();
  for (const [term, times] of adds) {
    const [match] = await searchProducts(term);
    for (let i = 0; i < times; i++) ({ cart, memory: remembered } = addProduct(cart, remembered, match));
  }
  return { cart, remembered };
}

/** The checkout's input with the payment typed flat, as the cashier fills the panel. */
type Over = Partial<Omit<CheckoutInput, 'payment' | 'customer'>> & Partial<PaymentTexts> & { chosenCustomer?: CustomerMatch };

async function stateWith(adds: [string, number][], over: Over = {}): Promise<CheckoutInput> {
  const { method, discountText, receivedText, customerNameText, remarkText, chosenCustomer, ...rest } = over;
  const typed = Object.fromEntries(
    Object.entries({ method, discountText, receivedText, customerNameText, remarkText }).filter(([, v]) => v !== undefined),
  );
  return checkoutInput({ ...(await cartOf(adds)), online: true, ...rest, customer: chosenCustomer ?? null, payment: typed });
}

/** The recorded sale of a saved outcome; fails the test on any other. */
function saleOf(out: CheckoutOutcome): LastSale {
  if (out.kind !== 'saved') throw new Error(`not saved: ${out.kind} ${out.message ?? ''}`);
  return out.sale;
}

const count = async (table: string) => Number((await store.db.select<{ n: number }>(`SELECT COUNT(*) AS n FROM ${table}`))[0].n);
const stockOf = async (id: string) =>
  (await store.db.select<{ qty_remaining: number }>('SELECT qty_remaining FROM batches WHERE id = $1', [id]))[0].qty_remaining;

describe('refusals write nothing', () => {
  test.each<{ name: string; over: Over; adds?: [string, number][]; message: string | null }>([
    { name: 'viewer', over: { role: 'viewer' }, message: messages.counter.viewerBlocked },
    { name: 'credit sale without a customer', over: { method: 'udhaar' }, message: messages.counter.udhaarNeedsParty },
    { name: 'cash short of the total', over: { receivedText: '50' }, message: null },
    { name: 'empty cart', over: {}, adds: [], message: null },
    { name: 'a discount of the whole subtotal not confirmed', over: { discountText: '200' },
      message: fill(messages.counter.discountConfirm, { share: '100%' }) },
    { name: 'a discount beyond the shop’s share not confirmed', over: { discountText: '60', discountConfirmPercent: 25 },
      message: fill(messages.counter.discountConfirm, { share: '30%' }) },
    { name: 'a negative discount', over: { discountText: '-5' }, message: null },
  ])('$name', async ({ over, adds, message }) => {
    const state = await stateWith(adds ?? [['panadol', 2]], over);
    const out = await checkout(state);
    expect(out.kind).toBe(message === null ? 'ignored' : 'refused');
    expect(out.message).toBe(message);
    expect(out.effects).toEqual([]);
    expect(await count('bills')).toBe(0);
    expect(await getMeta(META.posSeq)).toBeNull();
  });

  test('credit limit reached: the message carries the amounts; exactly at the limit passes', async () => {
    await upsertRows('party_balances', ['party_id', 'org_id', 'balance_minor', 'synced_at'], [
      { party_id: 'cust-1', org_id: FIXTURE_SHOP, balance_minor: 400000, synced_at: 't' },
    ]);
    const credit: Over = { method: 'udhaar' as PaymentMethod, chosenCustomer: AHMED };
    // 500.00 pending on credit first: 4,000 + 500 ≤ 5,000.
    expect((await checkout(await stateWith([['brufen', 2]], credit))).message).toBeNull();
    // Another 600.00 would take it to 5,100.00.
    const over = await checkout(await stateWith([['panadol', 6]], { ...credit, discountText: '60' }));
    expect(over.message).toBe(
      'Credit limit reached: customer already owes PKR 4,500.00 of their PKR 5,000.00 limit — this bill adds PKR 600.00 more. ' +
        'Collect payment now, or the owner can raise the limit in Parties.',
    );
    expect(over.effects).toEqual([]);
    expect(await count('bills')).toBe(1);
    // 500.00 reaches the limit exactly and is allowed.
    expect((await checkout(await stateWith([['brufen', 2]], credit))).message).toBeNull();
    expect(await count('bills')).toBe(2);
  });

  test('no shop row: "no-org-synced" and the counter stays as it was', async () => {
    await store.db.execute('DELETE FROM org');
    const state = await stateWith([['panadol', 1]], { remarkText: 'keep me' });
    const out = await checkout(state);
    expect(out.message).toBe('no-org-synced');
    expect(out.kind).toBe('refused');
    expect(await getMeta(META.posSeq)).toBeNull();
  });

  test('an unpaid bill without a customer is refused before anything is written', async () => {
    const { cart } = await cartOf([['panadol', 1]]);
    const req = { lines: cart, discountRequestMinor: 0, paymentMethod: 'cash' as const, receivedMinor: 5000, partyId: null, billingName: null, notes: '' };
    await expect(saveOfflineBill(req)).rejects.toThrow('SHORT_PAID_NO_PARTY');
    expect(await count('bills')).toBe(0);
    expect(await count('bill_lines')).toBe(0);
    expect(await getMeta(META.posSeq)).toBeNull();
  });
});

describe('recording a sale', () => {
  test('the stored rows are the rows handed to the receipt, for cash, card and credit', async () => {
    const cases: [Over, Record<string, unknown>][] = [
      [{ receivedText: '1000' }, { payment_method: 'cash', paid_minor: 85000, cash_given_minor: 100000, change_minor: 15000 }],
      [{ receivedText: '' }, { payment_method: 'cash', paid_minor: 85000, cash_given_minor: null, change_minor: null }],
      [{ method: 'card', receivedText: '1000' }, { payment_method: 'card', paid_minor: 85000, cash_given_minor: null }],
      [{ method: 'udhaar', chosenCustomer: AHMED, customerNameText: 'Typed earlier' },
        { payment_method: 'other', party_id: 'cust-1', paid_minor: 0, billing_name: null }],
    ];
    for (const [over, expected] of cases) {
      await store.db.execute("UPDATE batches SET qty_remaining = CASE id WHEN 'pan-1' THEN 3 WHEN 'pan-2' THEN 5 ELSE 10 END");
      // 3 × 100.00 + 1 × 120.00 + 2 × 250.00 − 70.00 discount = 850.00
      const out = await checkout(await stateWith([['panadol', 4], ['brufen', 2]], { discountText: '70', userId: 'cashier-1', ...over }));
      expect(out.message).toBeNull();
      const saved = saleOf(out).saved;
      expect(saved.bill).toMatchObject({
        total_minor: 85000, subtotal_minor: 92000, discount_minor: 7000, status: 'pending', user_id: 'cashier-1', ...expected,
      });
      const [row] = await store.db.select(`SELECT ${BILL_WRITE_COLUMNS.join(', ')} FROM bills WHERE id = $1`, [saved.billId]);
      expect(row).toEqual(saved.bill);
      const [extra] = await store.db.select('SELECT invoice_no, sync_error, sync_attempts, balance_pending, reported_at FROM bills WHERE id = $1', [saved.billId]);
      expect(extra).toEqual({ invoice_no: null, sync_error: null, sync_attempts: 0, balance_pending: 0, reported_at: null });
    }
  });

  test('P-1, P-2, … go on across a change of shop', async () => {
    const numbers: string[] = [];
    for (let i = 0; i < 2; i++) numbers.push(saleOf(await checkout(await stateWith([['brufen', 1]]))).saved.provisionalNo);
    await keepOnlyShop(SHOP_B, ['products', 'batches', 'parties', 'tax_rules', 'party_balances'], SHOP_BOUND_META_KEYS);
    await seedShop(SHOP_B);
    await seedProducts([{ id: 'b-prod', name: 'Brufen B', org_id: SHOP_B }]);
    await seedBatches([{ id: 'b-batch', product_id: 'b-prod', org_id: SHOP_B }]);
    const out = await checkout(await stateWith([['brufen', 1]]));
    numbers.push(saleOf(out).saved.provisionalNo);
    expect(numbers).toEqual(['P-1', 'P-2', 'P-3']);
    expect(saleOf(out).saved.bill.org_id).toBe(SHOP_B);
    expect(await countPendingBills()).toBe(1); // the first shop's two bills are not this shop's
    await keepOnlyShop(NO_SHOP_ID, ['products'], SHOP_BOUND_META_KEYS);
    expect(await count('bills')).toBe(3);
  });

  test('one bill line per cart line in cart order; stock lowered and never below 0', async () => {
    // Cart order: Panadol (two batches), then Augmentin; the display shows Augmentin first.
    const state = await stateWith([['panadol', 5], ['augmentin', 4]]);
    await store.db.execute('UPDATE batches SET qty_remaining = 1 WHERE id = $1', ['aug-1']); // a sync lowered it meanwhile
    const out = await checkout(state);
    const rows = await store.db.select<{ batch_id: string; qty: number; product_name: string }>(
      'SELECT batch_id, qty, product_name FROM bill_lines ORDER BY rowid',
    );
    expect(rows).toEqual([
      { batch_id: 'pan-1', qty: 3, product_name: 'Panadol 500mg' },
      { batch_id: 'pan-2', qty: 2, product_name: 'Panadol 500mg' },
      { batch_id: 'aug-1', qty: 4, product_name: 'Augmentin 625mg' },
    ]);
    expect(saleOf(out).saved.lines.map((l) => l.batch_id)).toEqual(['pan-1', 'pan-2', 'aug-1']);
    expect([await stockOf('pan-1'), await stockOf('pan-2'), await stockOf('aug-1')]).toEqual([0, 3, 0]);
  });

  test('the receipt, the pending count and the follow-ups are handed over', async () => {
    let state = await stateWith([['panadol', 1], ['brufen', 1]], {
      method: 'udhaar', chosenCustomer: AHMED, discountText: '5', receivedText: '20', remarkText: ' Dr. Khan ', autoPrint: true, online: true,
    });
    // A product that left the cart still gives the receipt its expiries.
    state = { ...state, remembered: new Map([...state.remembered, ...(await cartOf([['augmentin', 1]])).remembered]) };
    const out = await checkout(state);
    expect(out.message).toBeNull();
    expect(out).toMatchObject({ kind: 'saved', pendingCount: 1 });
    const sale = saleOf(out);
    expect(sale.saved.bill.notes).toBe('Dr. Khan');
    expect(sale.ctx).toEqual({ expiries: { 'pan-1': '2030-01-01', 'pan-2': '2031-01-01', 'bru-1': '2030-06-01', 'aug-1': '2030-03-01' }, partyName: 'Ahmed Ali' });
    expect(out.effects).toEqual([{ kind: 'receipt', sale }, { kind: 'print', delayMs: 100 }, { kind: 'sync', silent: true }]);

    const quiet = await checkout(await stateWith([['brufen', 1]], { autoPrint: false, online: false, customerNameText: 'Bilal' }));
    expect(quiet.effects.map((e) => e.kind)).toEqual(['receipt']);
    expect(saleOf(quiet).ctx.partyName).toBeNull();
    expect(quiet).toMatchObject({ kind: 'saved', pendingCount: 2 });
  });
});

describe('provisional numbers', () => {
  const cashRequest = async (): Promise<CheckoutRequest> => ({
    lines: (await cartOf([['brufen', 1]])).cart, discountRequestMinor: 0, paymentMethod: 'cash', receivedMinor: 0,
    partyId: null, billingName: null, notes: '',
  });
  const numbers = async () =>
    (await store.db.select<{ provisional_no: string }>('SELECT provisional_no FROM bills')).map((r) => Number(r.provisional_no.slice(2)));

  test('saves at the same moment never share a number, on one page and from two programs on one store', async () => {
    await store.db.execute('UPDATE batches SET qty_remaining = 1000');
    const req = await cashRequest();
    // One page: the saves' statements interleave in one connection.
    const together = await Promise.all(Array.from({ length: 20 }, () => saveOfflineBill(req)));
    expect(new Set(together.map((b) => b.provisionalNo)).size).toBe(20);

    // Two programs: each save runs whole through one of two SQL tools on the same file.
    const second: SqlTool = startSqlTool(store.tool.dataDir);
    try {
      await second.invoke('plugin:sql|load', { db: DB_URL });
      const tools = [store.tool, second];
      const which = new AsyncLocalStorage<SqlTool>();
      const routed: Transport = { invoke: (cmd, args) => (which.getStore() ?? store.tool).invoke(cmd, args) };
      setTransport(routed);
      await Promise.all(Array.from({ length: 60 }, (_, i) => which.run(tools[i % 2], () => saveOfflineBill(req))));
    } finally {
      setTransport(store.tool);
      await second.stop();
    }
    const all = (await numbers()).sort((a, b) => a - b);
    expect(all).toEqual(Array.from({ length: 80 }, (_, i) => i + 1));
    expect(await getMeta(META.posSeq)).toBe('80');
  });

  // Bills of a damaged store carry P-3, P-41 and P-7, besides numbers of other forms.
  test.each<[stored: string | null, next: string]>([
    ['abc', 'P-42'],
    ['', 'P-42'],
    ['12abc', 'P-42'],
    ['-5', 'P-42'],
    ['1e3', 'P-42'],
    [' 7', 'P-42'],
    ['99999999999999999999', 'P-42'],
    [null, 'P-42'],
    ['50', 'P-51'],
  ])('a stored number %j: the next bill is %s', async (stored, next) => {
    const cols = ['id', 'org_id', 'provisional_no', 'payment_method', 'subtotal_minor', 'discount_minor', 'tax_minor',
      'total_minor', 'paid_minor', 'currency_code', 'status', 'created_at_utc'];
    await upsertRows('bills', cols, ['P-3', 'P-41', 'P-7', 'X-99', 'P-100a', 'P-'].map((no) => ({
      id: `old-${no}`, org_id: FIXTURE_SHOP, provisional_no: no, payment_method: 'cash', subtotal_minor: 0, discount_minor: 0,
      tax_minor: 0, total_minor: 0, paid_minor: 0, currency_code: 'PKR', status: 'synced', created_at_utc: 't',
    })));
    if (stored !== null) await setMeta(META.posSeq, stored);
    const saved = await saveOfflineBill(await cashRequest());
    expect(saved.provisionalNo).toBe(next);
    expect(await getMeta(META.posSeq)).toBe(next.slice(2));
    expect((await saveOfflineBill(await cashRequest())).provisionalNo).toBe(`P-${Number(next.slice(2)) + 1}`);
  });
});

describe('amounts beyond what a money field takes', () => {
  test.each<[string, Over]>([
    ['received 1e20', { receivedText: '1e20' }],
    ['received fifteen nines', { receivedText: '999999999999999' }],
    ['received just over the ceiling', { receivedText: '1000000000.01' }],
    ['received 1e400', { receivedText: '1e400' }],
    ['discount 1e20', { discountText: '1e20' }],
    ['discount far below zero', { discountText: '-1e20' }],
  ])('%s: nothing is saved, the counter keeps it', async (_name, over) => {
    const state = await stateWith([['brufen', 1]], over);
    const out = await checkout(state);
    expect(out.effects).toEqual([]);
    expect(out.kind).toBe('ignored');
    expect(await count('bills')).toBe(0);
    // Asked directly, the save refuses too, before a number is taken.
    const req = { lines: state.cart, discountRequestMinor: 0, paymentMethod: 'cash' as const, receivedMinor: 0, partyId: null, billingName: null, notes: '' };
    const huge = over.receivedText ? { receivedMinor: 1e22 } : { discountRequestMinor: -1e22 };
    await expect(saveOfflineBill({ ...req, ...huge })).rejects.toThrow(amountTooLargeText('PKR'));
    expect(await getMeta(META.posSeq)).toBeNull();
  });

  test('the ceiling itself is taken, and a huge amount left in the cash field does not stop a card sale', async () => {
    const atCeiling = await checkout(await stateWith([['brufen', 1]], { receivedText: '1000000000' }));
    expect(saleOf(atCeiling).saved.bill).toMatchObject({ cash_given_minor: 100_000_000_000, change_minor: 100_000_000_000 - 25000 });
    const card = await checkout(await stateWith([['brufen', 1]], { method: 'card', receivedText: '1e20' }));
    expect(saleOf(card).saved.bill).toMatchObject({ payment_method: 'card', paid_minor: 25000, cash_given_minor: null });
  });
});

describe('failures while writing', () => {
  test('stock that cannot be lowered: no bill, no stock change, the cart stays; the next start leaves no line', async () => {
    await store.maintain("CREATE TRIGGER stock_locked BEFORE UPDATE ON batches BEGIN SELECT RAISE(ABORT, 'stock table is locked'); END");
    const state = await stateWith([['panadol', 2], ['brufen', 1]]);
    const out = await checkout(state);
    expect(out).toMatchObject({ kind: 'refused', message: 'stock table is locked' });
    expect(out.effects).toEqual([]);
    expect(await count('bills')).toBe(0);
    expect([await stockOf('pan-1'), await stockOf('bru-1')]).toEqual([3, 10]);

    await store.maintain('DROP TRIGGER stock_locked');
    await store.restart();
    expect(await count('bill_lines')).toBe(0);
    const retry = await checkout(state);
    expect(retry).toMatchObject({ kind: 'saved', message: null });
    expect([await stockOf('pan-1'), await stockOf('bru-1')]).toEqual([1, 9]);
  });

  test('a bill row that cannot be written: the store text shows, fields stay, orphan lines go at next start', async () => {
    await store.maintain("CREATE TRIGGER bills_full BEFORE INSERT ON bills BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    const state = await stateWith([['panadol', 1]], { customerNameText: 'Bilal', receivedText: '500' });
    const out = await checkout(state);
    expect(out.message).toBe('database or disk is full');
    expect(out.kind).toBe('refused');
    expect(out.effects).toEqual([]);
    expect(await count('bill_lines')).toBe(1);
    expect(await stockOf('pan-1')).toBe(3);

    await store.maintain('DROP TRIGGER bills_full');
    await store.restart();
    expect(await count('bill_lines')).toBe(0);
    // the counter kept the sale as it was: the same input saves it
    const retry = await checkout(state);
    expect(saleOf(retry).saved.provisionalNo).toBe('P-2'); // the failed try used P-1
    expect(await count('bills')).toBe(1);
  });

  // The writes go out together; each one that fails must keep everything after it that
  // depends on it from being recorded, as if the writes had waited for each other.
  test.each([
    ['the number', "BEFORE INSERT ON local_meta WHEN new.key = 'pos_seq' BEGIN SELECT RAISE(ABORT, 'meta is read-only'); END", 'meta is read-only', null],
    ['the lines', "BEFORE INSERT ON bill_lines BEGIN SELECT RAISE(ABORT, 'lines are read-only'); END", 'lines are read-only', '1'],
    // A line gone by the time the bill is written (nothing in the counter does this).
    ['a line lost before the bill', "AFTER INSERT ON bill_lines WHEN new.batch_id = 'bru-1' BEGIN DELETE FROM bill_lines WHERE id = new.id; END", messages.counter.billNotRecorded, '1'],
  ])('a failed write of %s: no bill, no stock change, the fields stay', async (_what, trigger, message, seqAfter) => {
    await store.maintain(`CREATE TRIGGER spoil ${trigger}`);
    const state = await stateWith([['panadol', 1], ['brufen', 2]]);
    const out = await checkout(state);
    expect(out.message).toBe(message);
    expect(out.kind).toBe('refused');
    expect(out.effects).toEqual([]);
    expect(await count('bills')).toBe(0);
    expect([await stockOf('pan-1'), await stockOf('bru-1')]).toEqual([3, 10]);
    expect(await getMeta(META.posSeq)).toBe(seqAfter);
  });

  test('the writes reach the store in the fixed order: number, lines, bill (which lowers the stock)', async () => {
    const state = await stateWith([['panadol', 1], ['brufen', 1]]);
    store.sent.length = 0;
    await checkout(state);
    // The number is taken by a statement that also answers it, so it goes as a select.
    const writes = store.sent
      .map((c) => /^(?:INSERT(?: OR REPLACE)? INTO|UPDATE) (\w+)/.exec(String(c.args.query))?.[1])
      .filter((table) => table !== undefined);
    expect(writes).toEqual(['local_meta', 'bill_lines', 'bills']);
    expect([await stockOf('pan-1'), await stockOf('bru-1')]).toEqual([2, 9]);
  });

  test('a credit check that cannot read the store is logged and the bill is saved', async () => {
    await store.maintain('DROP TABLE party_balances');
    const log = vi.fn();
    const out = await checkout(await stateWith([['brufen', 1]], { method: 'udhaar', chosenCustomer: AHMED }), { log });
    expect(log).toHaveBeenCalledWith('udhaar limit check failed; saving the bill anyway:', expect.any(Error));
    expect(out.message).toBeNull();
    expect(await count('bills')).toBe(1);
  });
});

describe('creditCheckForParty', () => {
  async function bill(id: string, status: string, total: number, paid: number, balancePending: number, org = FIXTURE_SHOP) {
    await upsertRows('bills', ['id', 'org_id', 'provisional_no', 'party_id', 'payment_method', 'subtotal_minor', 'discount_minor',
      'tax_minor', 'total_minor', 'paid_minor', 'currency_code', 'status', 'created_at_utc', 'balance_pending'], [
      { id, org_id: org, provisional_no: id, party_id: 'cust-1', payment_method: 'other', subtotal_minor: total, discount_minor: 0,
        tax_minor: 0, total_minor: total, paid_minor: paid, currency_code: 'PKR', status, created_at_utc: 't', balance_pending: balancePending },
    ]);
  }

  test('owed = snapshot + unpaid pending and not-yet-snapshotted bills of this shop; rejected ones do not count', async () => {
    await upsertRows('party_balances', ['party_id', 'org_id', 'balance_minor', 'synced_at'], [
      { party_id: 'cust-1', org_id: FIXTURE_SHOP, balance_minor: 300000, synced_at: 't' },
    ]);
    await bill('pending', 'pending', 50000, 0, 0);
    await bill('uploaded', 'synced', 40000, 10000, 1);
    await bill('snapshotted', 'synced', 90000, 0, 0);
    await bill('refused', 'rejected', 90000, 0, 0);
    await bill('other-shop', 'pending', 90000, 0, 0, SHOP_B);
    // owed 300,000 + 50,000 + 30,000 = 380,000 of 500,000
    expect(await creditCheckForParty('cust-1', 120000)).toEqual({ ok: true });
    expect(await creditCheckForParty('cust-1', 120001)).toEqual({ ok: false, owedMinor: 380000, limitMinor: 500000, billUdhaarMinor: 120001 });
    expect(await creditCheckForParty('cust-free', 99_999_999)).toEqual({ ok: true });
    expect(await creditCheckForParty('nobody', 99_999_999)).toEqual({ ok: true });
  });

  test('a limit of 0 refuses any credit above 0', async () => {
    await store.db.execute('UPDATE parties SET credit_limit_minor = 0 WHERE id = $1', ['cust-1']);
    expect((await creditCheckForParty('cust-1', 1)).ok).toBe(false);
    expect((await creditCheckForParty('cust-1', 0)).ok).toBe(true);
  });
});
