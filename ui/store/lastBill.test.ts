import { addProduct, type BatchMemory, type CartLine } from '../counter/cart';
import { saveOfflineBill } from '../counter/checkout';
import { searchProducts } from '../counter/search';
import { FIXTURE_SHOP, seedBatches, seedParties, seedProducts, seedShop } from '../../tests/support/counterFixtures';
import { readLastSale } from '../counter/checkout';
import { startTestStore, type TestStore } from '../../tests/support/testStore';

let store: TestStore;
beforeEach(async () => {
  store = await startTestStore();
  await seedShop();
  await seedProducts([{ id: 'pan', name: 'Panadol 500mg' }, { id: 'bru', name: 'Brufen 400mg' }]);
  await seedBatches([
    { id: 'pan-1', product_id: 'pan', exp_date: '2030-01-01', qty_remaining: 1, sale_price_minor: 10000 },
    { id: 'pan-2', product_id: 'pan', exp_date: '2031-01-01', qty_remaining: 5, sale_price_minor: 12000 },
    { id: 'bru-1', product_id: 'bru', exp_date: '2030-06-01', qty_remaining: 10, sale_price_minor: 25000 },
  ]);
  await seedParties([{ id: 'cust-1', name: 'Ahmed Ali', credit_limit_minor: null }]);
});
afterEach(async () => {
  await store.dispose();
});

async function cartOf(adds: [string, number][]): Promise<CartLine[]> {
  let cart: CartLine[] = [];
  let memory: BatchMemory = new Map();
  for (const [term, n] of adds) {
    const [match] = await searchProducts(term);
    for (let i = 0; i < n; i++) ({ cart, memory } = addProduct(cart, memory, match));
  }
  return cart;
}

const request = (lines: CartLine[], over = {}) => ({
  lines, discountRequestMinor: 0, paymentMethod: 'cash' as const, receivedMinor: 0, partyId: null, billingName: null, notes: '', ...over,
});

test('a store without bills has no last sale', async () => {
  expect(await readLastSale()).toBeNull();
});

test('the last bill the store holds comes back as saved, with its lines, expiries and customer', async () => {
  await saveOfflineBill(request(await cartOf([['brufen', 1]])), { now: () => new Date('2026-03-01T09:00:00Z') });
  const saved = await saveOfflineBill(
    request(await cartOf([['panadol', 3], ['brufen', 2]]), { paymentMethod: 'udhaar', partyId: 'cust-1' }),
    { now: () => new Date('2026-03-01T09:05:00Z') },
  );
  const last = await readLastSale();
  expect(last).not.toBeNull();
  expect(last!.saved.provisionalNo).toBe('P-2');
  expect(last!.saved.bill).toEqual(saved.bill);
  expect(last!.saved.lines).toEqual(saved.lines);
  expect(last!.ctx).toEqual({ expiries: { 'pan-1': '2030-01-01', 'pan-2': '2031-01-01', 'bru-1': '2030-06-01' }, partyName: 'Ahmed Ali' });
});

test('another shop’s bills are not this counter’s last sale', async () => {
  await saveOfflineBill(request(await cartOf([['brufen', 1]])));
  await store.db.execute("UPDATE bills SET org_id = 'another-shop'");
  await store.db.execute('INSERT INTO local_meta (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value', ['org_id', FIXTURE_SHOP]);
  expect(await readLastSale()).toBeNull();
});
