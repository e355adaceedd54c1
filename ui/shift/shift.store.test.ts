import { startTestStore, type TestStore } from '../../tests/support/testStore';
import { addProduct, type BatchMemory, type CartLine, type PaymentMethod } from '../counter/cart';
import { saveOfflineBill } from '../counter/checkout';
import { searchProducts } from '../counter/search';
import { seedBatches, seedParties, seedProducts, seedShop } from '../../tests/support/counterFixtures';
import { endShift, readShiftView, startShift } from './shiftActions';

const USER = 'user-a';
const OTHER_USER = 'user-b';
// Midday UTC: the whole test stays inside one local day in any time zone of the shops.
const OPENED = new Date('2026-03-10T12:00:00.000Z');
const at = (minutes: number) => new Date(OPENED.getTime() + minutes * 60_000);

let store: TestStore;
beforeEach(async () => {
  store = await startTestStore();
  await seedShop();
  await seedProducts([
    { id: 'pan', name: 'Panadol 500mg' },
    { id: 'bru', name: 'Brufen 400mg' },
    { id: 'aug', name: 'Augmentin 625mg' },
  ]);
  await seedBatches([
    { id: 'pan-1', product_id: 'pan', qty_remaining: 50, sale_price_minor: 10000 },
    { id: 'bru-1', product_id: 'bru', qty_remaining: 50, sale_price_minor: 25000 },
    { id: 'aug-1', product_id: 'aug', qty_remaining: 50, sale_price_minor: 50000 },
  ]);
  await seedParties([{ id: 'cust-free', name: 'No Limit', credit_limit_minor: null }]);
});
afterEach(async () => {
  await store.dispose();
});

async function cartOf(term: string, times: number): Promise<CartLine[]> {
  let cart: CartLine[] = [];
  let memory: BatchMemory = new Map();
  const [match] = await searchProducts(term);
  for (let i = 0; i < times; i++) ({ cart, memory } = addProduct(cart, memory, match));
  return cart;
}

interface Sale {
  term: string;
  times: number;
  method: PaymentMethod;
  receivedMinor?: number;
  discountMinor?: number;
  minute: number;
  status?: 'synced' | 'rejected';
  /** Who saved it: USER unless told; null for a bill from before owners were recorded. */
  user?: string | null;
}

async function sell(s: Sale): Promise<void> {
  const saved = await saveOfflineBill(
    {
      lines: await cartOf(s.term, s.times),
      discountRequestMinor: s.discountMinor ?? 0,
      paymentMethod: s.method,
      receivedMinor: s.receivedMinor ?? 0,
      partyId: s.method === 'udhaar' ? 'cust-free' : null,
      billingName: null,
      notes: '',
      userId: s.user === undefined ? USER : s.user,
    },
    { now: () => at(s.minute) },
  );
  if (s.status) await store.db.execute('UPDATE bills SET status = $1 WHERE id = $2', [s.status, saved.billId]);
}

// Every method, a discount, change, credit; one bill before the shift opened, one after it closed.
const SALES: Sale[] = [
  { term: 'panadol', times: 3, method: 'cash', minute: -5 },
  { term: 'panadol', times: 1, method: 'cash', receivedMinor: 15000, minute: 1 },
  { term: 'brufen', times: 2, method: 'cash', discountMinor: 2000, minute: 2 },
  { term: 'augmentin', times: 1, method: 'card', minute: 3, status: 'synced' },
  { term: 'brufen', times: 1, method: 'jazzcash', minute: 4 },
  { term: 'panadol', times: 1, method: 'easypaisa', discountMinor: 1000, minute: 5 },
  { term: 'augmentin', times: 1, method: 'udhaar', discountMinor: 5000, minute: 6, status: 'rejected' },
];

describe('the shift figures from recorded bills', () => {
  test('open, sell every way, close: the sums, the drawer and the difference', async () => {
    for (const s of SALES) await sell(s);
    expect(await startShift(USER, 100000, OPENED)).toBe('ok');
    // A second open while one is open is refused, for this user only.
    expect(await startShift(USER, 5, at(1))).toBe('refused');
    expect(await startShift(OTHER_USER, 0, at(1))).toBe('ok');

    const open = await readShiftView(USER, at(10));
    expect(open.shift?.opened_at_utc).toBe(OPENED.toISOString());
    expect(open.figures).toEqual({
      billCount: 6,
      takings: { cash: 10000 + 48000, card: 50000, jazzcash: 25000, easypaisa: 9000, bank_transfer: 0, other: 0 },
      takingsTotalMinor: 142000,
      discountsMinor: 2000 + 1000 + 5000,
      creditMinor: 45000,
      openingFloatMinor: 100000,
      // 150.00 handed over for a 100.00 bill, and an exact 480.00.
      cashTakenMinor: 15000 + 48000,
      changeGivenMinor: 5000,
      cashExpectedMinor: 100000 + 63000 - 5000,
      waitingCount: 4,
      parkedCount: 1,
      countedMinor: null,
      differenceMinor: null,
    });

    const closed = await endShift(open.shift!, USER, 157500, at(20));
    expect(closed).not.toBeNull();
    expect(await endShift(open.shift!, USER, 1, at(21))).toBeNull();
    // A sale after the close belongs to no closed shift.
    await sell({ term: 'panadol', times: 1, method: 'cash', minute: 30 });
    const after = await readShiftView(USER, at(31), closed);
    expect(after.figures.billCount).toBe(6);
    expect(after.figures.countedMinor).toBe(157500);
    expect(after.figures.differenceMinor).toBe(-500);
    // With the shift closed, the screen falls back to the whole day: eight bills so far.
    const day = await readShiftView(USER, at(31));
    expect(day.shift).toBeNull();
    expect(day.figures.billCount).toBe(8);
    expect(day.figures.openingFloatMinor).toBe(0);
  });

  test('two cashiers selling in the same window each get only their own bills; an unowned bill is no one’s', async () => {
    expect(await startShift(USER, 10000, OPENED)).toBe('ok');
    expect(await startShift(OTHER_USER, 20000, OPENED)).toBe('ok');
    const sales: Sale[] = [
      { term: 'panadol', times: 1, method: 'cash', receivedMinor: 15000, minute: 1 },
      { term: 'brufen', times: 1, method: 'card', minute: 2, user: OTHER_USER },
      { term: 'augmentin', times: 1, method: 'cash', minute: 3, user: OTHER_USER, status: 'synced' },
      { term: 'brufen', times: 2, method: 'jazzcash', minute: 4 },
      { term: 'panadol', times: 2, method: 'cash', minute: 5, user: null },
    ];
    for (const s of sales) await sell(s);
    const mine = (await readShiftView(USER, at(10))).figures;
    const theirs = await readShiftView(OTHER_USER, at(10));
    const seen = (f: typeof mine) => [f.billCount, f.takings.cash, f.takings.card, f.takings.jazzcash, f.cashExpectedMinor, f.waitingCount];
    expect(seen(mine)).toEqual([2, 10000, 0, 50000, 10000 + 15000 - 5000, 2]);
    expect(seen(theirs.figures)).toEqual([2, 50000, 25000, 0, 20000 + 50000, 1]);
    // A closed shift's figures keep to its owner too.
    const closed = await endShift(theirs.shift!, OTHER_USER, 70000, at(11));
    const after = (await readShiftView(OTHER_USER, at(12), closed)).figures;
    expect([after.billCount, after.takingsTotalMinor, after.differenceMinor]).toEqual([2, 75000, 0]);
  });

  test('without a shop loaded nothing opens', async () => {
    await store.db.execute('DELETE FROM org');
    expect(await startShift(USER, 100, OPENED)).toBe('refused');
  });
});
