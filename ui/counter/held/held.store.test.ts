import { fill, messages } from '../../text/messages';
import { NO_SHOP_ID, SHOP_BOUND_META_KEYS, keepOnlyShop } from '../../store';
import { listHeldCarts } from '../../store/heldCarts';
import { SHOP_B, startTestStore, type TestStore } from '../../../tests/support/testStore';
import { SHOP_OWNED_TABLES } from '../../server/sync';
import { addProduct, type BatchMemory, type CartLine } from '../cart';
import { searchProducts } from '../search';
import { seedBatches, seedProducts, seedShop } from '../../../tests/support/counterFixtures';
import { holdInHand, recallHeld } from './heldActions';

const USER = 'user-a';
const NOW = new Date('2026-03-10T12:00:00.000Z');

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
    { id: 'pan-1', product_id: 'pan', exp_date: '2026-04-01', qty_remaining: 3, sale_price_minor: 10000 },
    { id: 'pan-2', product_id: 'pan', exp_date: '2027-01-01', qty_remaining: 9, sale_price_minor: 11000 },
    { id: 'bru-1', product_id: 'bru', exp_date: '2027-01-01', qty_remaining: 10, sale_price_minor: 25000 },
    { id: 'aug-1', product_id: 'aug', exp_date: '2027-01-01', qty_remaining: 4, sale_price_minor: 50000 },
  ]);
});
afterEach(async () => {
  await store.dispose();
});

async function cartOf(adds: [string, number][]): Promise<CartLine[]> {
  let cart: CartLine[] = [];
  let memory: BatchMemory = new Map();
  for (const [term, times] of adds) {
    const [match] = await searchProducts(term, NOW);
    for (let i = 0; i < times; i++) ({ cart, memory } = addProduct(cart, memory, match));
  }
  return cart;
}

let ids = 0;
const hold = async (adds: [string, number][], labelText = '', userId = USER, maxCarts?: number) =>
  holdInHand({ cart: await cartOf(adds), labelText, userId, now: NOW, uuid: () => `held-${++ids}`, maxCarts });

describe('holding and recalling through the store', () => {
  test('a held cart comes back re-checked: price change, expired batch, product gone; then it leaves the list', async () => {
    expect((await hold([['panadol', 2], ['brufen', 1], ['augmentin', 1]], '  0300 1234567 ')).ok).toBe(true);
    const [held] = await listHeldCarts(USER);
    expect(held).toMatchObject({ label: '0300 1234567', lineCount: 3, totalMinor: 2 * 10000 + 25000 + 50000, currencyCode: 'PKR' });

    // Meanwhile: Brufen's price rises, Augmentin is withdrawn, and a month passes so pan-1 expires.
    await store.db.execute('UPDATE batches SET sale_price_minor = 27000 WHERE id = $1', ['bru-1']);
    await store.db.execute('UPDATE products SET is_active = 0 WHERE id = $1', ['aug']);
    const r = await recallHeld(held, USER, new Date('2026-04-15T09:00:00.000Z'));
    if (!r.ok) throw new Error(r.message);
    const { cart, notes, leftOut } = r.recalled;
    expect(cart.map((l) => [l.batchId, l.qty, l.unitPriceMinor])).toEqual([
      ['pan-2', 2, 11000],
      ['bru-1', 1, 27000],
    ]);
    expect(notes.get('pan-2')).toEqual([
      { kind: 'price', wasMinor: 10000, nowMinor: 11000 },
      { kind: 'expired', batchNo: 'no-pan-1' },
    ]);
    expect(notes.get('bru-1')).toEqual([{ kind: 'price', wasMinor: 25000, nowMinor: 27000 }]);
    expect(leftOut).toEqual([{ kind: 'gone', productName: 'Augmentin 625mg' }]);
    expect(await listHeldCarts(USER)).toEqual([]);
  });

  test('past the limit holding is refused with the count; other users neither count nor see', async () => {
    for (let i = 0; i < 2; i++) expect((await hold([['panadol', 1]], `c${i}`, USER, 2)).ok).toBe(true);
    expect((await hold([['brufen', 1]], 'one more', 'user-b', 2)).ok).toBe(true);
    const refused = await hold([['brufen', 1]], 'third', USER, 2);
    expect(refused).toEqual({ ok: false, message: fill(messages.held.limitReached, { n: 2 }) });
    expect((await listHeldCarts(USER)).map((c) => c.label)).toEqual(['c0', 'c1']);
    expect((await listHeldCarts('user-b')).map((c) => c.label)).toEqual(['one more']);
  });

  test('held carts outlive a restart of the store, whole', async () => {
    await hold([['panadol', 4]], 'Sana');
    await store.restart();
    const [back] = await listHeldCarts(USER);
    expect(back.label).toBe('Sana');
    expect(back.lines.map((l) => [l.batchId, l.qty])).toEqual([
      ['pan-1', 3],
      ['pan-2', 1],
    ]);
  });

  test('a change of shop drops the old shop’s held carts with its catalog; a lost membership drops all', async () => {
    const cart = await cartOf([['panadol', 1]]);
    const heldCount = async () => Number((await store.db.select<{ n: number }>('SELECT COUNT(*) AS n FROM held_carts'))[0].n);
    expect((await holdInHand({ cart, labelText: 'A', userId: USER, now: NOW })).ok).toBe(true);
    await keepOnlyShop(SHOP_B, SHOP_OWNED_TABLES, SHOP_BOUND_META_KEYS);
    expect(await heldCount()).toBe(0);
    await seedShop();
    expect((await holdInHand({ cart, labelText: 'B', userId: USER, now: NOW })).ok).toBe(true);
    await keepOnlyShop(NO_SHOP_ID, SHOP_OWNED_TABLES, SHOP_BOUND_META_KEYS);
    expect(await heldCount()).toBe(0);
  });

  test('nothing is held before the shop is loaded', async () => {
    await store.db.execute('DELETE FROM org');
    expect(await hold([['panadol', 1]])).toEqual({ ok: false, message: messages.held.noShop });
  });
});
