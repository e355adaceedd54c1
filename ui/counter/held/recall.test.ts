import type { SellableBatch } from '../cart';
import type { ProductMatch } from '../search';
import type { BatchNowRow, HeldLine } from '../../store/heldCarts';
import { recallCart, type LeftOut, type LineNote } from './recall';

const TODAY = '2026-06-01';

const held = (productId: string, batchId: string, qty: number, unitPriceMinor: number): HeldLine => ({
  productId,
  productName: `name-${productId}`,
  batchId,
  batchNo: `no-${batchId}`,
  qty,
  unitPriceMinor,
});

const sellable = (batchId: string, exp: string, qty: number, price: number): SellableBatch => ({
  batch_id: batchId,
  batch_no: `no-${batchId}`,
  exp_date: exp,
  qty_remaining: qty,
  sale_price_minor: price,
  currency_code: 'PKR',
});

const product = (id: string, batches: SellableBatch[]): ProductMatch => ({ id, name: `name-${id}`, salt: null, batches });

const batchNow = (id: string, productId: string, over: Partial<BatchNowRow> = {}): BatchNowRow => ({
  id,
  product_id: productId,
  exp_date: '2030-01-01',
  qty_remaining: 10,
  sale_price_minor: 1000,
  is_active: 1,
  ...over,
});

interface Case {
  name: string;
  held: HeldLine[];
  products: ProductMatch[];
  batches: BatchNowRow[];
  /** [batch id, qty, unit price] of the recalled cart, in cart order. */
  cart: [string, number, number][];
  notes: Record<string, LineNote[]>;
  leftOut?: LeftOut[];
}

const CASES: Case[] = [
  {
    name: 'nothing changed: same lines, no notes',
    held: [held('pan', 'pan-1', 2, 1000), held('bru', 'bru-1', 1, 2500)],
    products: [product('pan', [sellable('pan-1', '2030-01-01', 5, 1000)]), product('bru', [sellable('bru-1', '2030-01-01', 9, 2500)])],
    batches: [batchNow('pan-1', 'pan'), batchNow('bru-1', 'bru')],
    cart: [['pan-1', 2, 1000], ['bru-1', 1, 2500]],
    notes: {},
  },
  {
    name: 'price changed on the held batch',
    held: [held('pan', 'pan-1', 2, 1000)],
    products: [product('pan', [sellable('pan-1', '2030-01-01', 5, 1200)])],
    batches: [batchNow('pan-1', 'pan', { sale_price_minor: 1200 })],
    cart: [['pan-1', 2, 1200]],
    notes: { 'pan-1': [{ kind: 'price', wasMinor: 1000, nowMinor: 1200 }] },
  },
  {
    name: 'held batch expired since: the next batch takes over at its own price',
    held: [held('pan', 'pan-1', 2, 1000)],
    // The search leaves the expired batch out of the sellable list.
    products: [product('pan', [sellable('pan-2', '2031-01-01', 5, 1100)])],
    batches: [batchNow('pan-1', 'pan', { exp_date: '2026-05-31' })],
    cart: [['pan-2', 2, 1100]],
    notes: {
      'pan-2': [
        { kind: 'price', wasMinor: 1000, nowMinor: 1100 },
        { kind: 'expired', batchNo: 'no-pan-1' },
      ],
    },
  },
  {
    name: 'held batch sold out since, next batch at the same price',
    held: [held('pan', 'pan-1', 1, 1000)],
    products: [product('pan', [sellable('pan-2', '2031-01-01', 5, 1000)])],
    batches: [batchNow('pan-1', 'pan', { qty_remaining: 0 })],
    cart: [['pan-2', 1, 1000]],
    notes: { 'pan-2': [{ kind: 'soldOut', batchNo: 'no-pan-1' }] },
  },
  {
    name: 'held batch withdrawn or deleted',
    held: [held('pan', 'pan-1', 1, 1000), held('bru', 'bru-1', 1, 2500)],
    products: [product('pan', [sellable('pan-2', '2031-01-01', 5, 1000)]), product('bru', [sellable('bru-2', '2031-01-01', 5, 2500)])],
    batches: [batchNow('pan-1', 'pan', { is_active: 0 })],
    cart: [['pan-2', 1, 1000], ['bru-2', 1, 2500]],
    notes: { 'pan-2': [{ kind: 'batchGone', batchNo: 'no-pan-1' }], 'bru-2': [{ kind: 'batchGone', batchNo: 'no-bru-1' }] },
  },
  {
    name: 'stock short: capped at what is left, earliest expiry first',
    held: [held('pan', 'pan-1', 4, 1000), held('pan', 'pan-2', 3, 1000)],
    products: [product('pan', [sellable('pan-2', '2030-06-01', 1, 1000), sellable('pan-1', '2030-09-01', 4, 1000)])],
    batches: [batchNow('pan-1', 'pan', { qty_remaining: 4 }), batchNow('pan-2', 'pan', { qty_remaining: 1 })],
    cart: [['pan-2', 1, 1000], ['pan-1', 4, 1000]],
    notes: { 'pan-2': [{ kind: 'short', heldQty: 7, gotQty: 5 }] },
  },
  {
    name: 'earliest expiry first again: a newer, earlier batch comes before the held one',
    held: [held('pan', 'pan-1', 3, 1000)],
    products: [product('pan', [sellable('pan-0', '2027-01-01', 2, 1000), sellable('pan-1', '2030-01-01', 9, 1000)])],
    batches: [batchNow('pan-1', 'pan')],
    cart: [['pan-0', 2, 1000], ['pan-1', 1, 1000]],
    notes: {},
  },
  {
    name: 'product gone from the catalog, or with nothing left to sell',
    held: [held('pan', 'pan-1', 1, 1000), held('old', 'old-1', 1, 500), held('bru', 'bru-1', 2, 2500)],
    products: [product('pan', [sellable('pan-1', '2030-01-01', 5, 1000)]), product('bru', [])],
    batches: [batchNow('pan-1', 'pan'), batchNow('bru-1', 'bru', { qty_remaining: 0 })],
    cart: [['pan-1', 1, 1000]],
    notes: {},
    leftOut: [
      { kind: 'gone', productName: 'name-old' },
      { kind: 'noStock', productName: 'name-bru' },
    ],
  },
];

describe('recalling a held cart against today’s catalog', () => {
  test.each(CASES)('$name', (c) => {
    const r = recallCart(c.held, c.products, c.batches, TODAY);
    expect(r.cart.map((l) => [l.batchId, l.qty, l.unitPriceMinor])).toEqual(c.cart);
    expect(Object.fromEntries(r.notes)).toEqual(c.notes);
    expect(r.leftOut).toEqual(c.leftOut ?? []);
    // Every recalled product can be raised or lowered again from the batches it was given.
    for (const l of r.cart) expect(r.memory.get(l.productId)).toBeDefined();
  });
});
