import {
  addProduct,
  allocateProduct,
  amountPaid,
  changeDue,
  changeLine,
  computeTotals,
  EMPTY_BATCH_MEMORY,
  groupNewestFirst,
  isAtStockCap,
  moneyTextTooLarge,
  parseMoneyText,
  parseQtyText,
  qtyBeforeLine,
  shortfallMinor,
  type BatchMemory,
  type CartLine,
  type LineChange,
  type PaymentCode,
  type SellableBatch,
} from './cart';

const batch = (id: string, qty: number, price = 100, exp = '2030-01-01'): SellableBatch => ({
  batch_id: id,
  batch_no: `no-${id}`,
  exp_date: exp,
  qty_remaining: qty,
  sale_price_minor: price,
  currency_code: 'PKR',
});

// Product X: batch A (earliest, 3 in stock) then B (5 in stock). Product Y: batch C (4).
const X = { id: 'x', name: 'Panadol', batches: [batch('A', 3, 100, '2030-01-01'), batch('B', 5, 120, '2030-06-01')] };
const Y = { id: 'y', name: 'Brufen', batches: [batch('C', 4, 250)] };

const line = (product: typeof X, batchId: string, qty: number): CartLine => {
  const b = product.batches.find((x) => x.batch_id === batchId)!;
  return {
    productId: product.id,
    productName: product.name,
    batchId,
    batchNo: b.batch_no,
    qty,
    unitPriceMinor: b.sale_price_minor,
    maxQty: b.qty_remaining,
  };
};

const memoryOf = (...ps: (typeof X)[]): BatchMemory => new Map(ps.map((p) => [p.id, p.batches]));
const shape = (cart: readonly CartLine[]) => cart.map((l) => `${l.batchId}${l.qty}`).join(' ');

describe('parseQtyText', () => {
  test.each([
    ['', { kind: 'revert' }],
    ['   ', { kind: 'revert' }],
    ['abc', { kind: 'revert' }],
    ['-3', { kind: 'revert' }],
    ['0', { kind: 'remove' }],
    ['000', { kind: 'remove' }],
    ['007', { kind: 'commit', qty: 7 }],
    [' 12 ', { kind: 'commit', qty: 12 }],
    ['5x', { kind: 'commit', qty: 5 }],
    ['9007199254740991', { kind: 'commit', qty: Number.MAX_SAFE_INTEGER }],
    // Beyond exact whole numbers: still a request for more than any stock, never a revert.
    ['9007199254740993', { kind: 'commit', qty: Number.MAX_SAFE_INTEGER }],
    ['9'.repeat(400), { kind: 'commit', qty: Number.MAX_SAFE_INTEGER }],
  ])('%j', (text, expected) => {
    expect(parseQtyText(text)).toEqual(expected);
  });
});

describe('allocation and stepping', () => {
  type Op =
    | { add: typeof X }
    | { change: string; by: LineChange }
    | { allocate: typeof X; qty: number };
  const cases: { name: string; start: CartLine[]; ops: Op[]; expected: string }[] = [
    { name: 'request above the first batch spills into the next', start: [], ops: [{ allocate: X, qty: 6 }], expected: 'A3 B3' },
    { name: 'request above total stock is capped', start: [], ops: [{ allocate: X, qty: 99 }], expected: 'A3 B5' },
    { name: 'request of 0 removes the product', start: [line(X, 'A', 2)], ops: [{ allocate: X, qty: 0 }], expected: '' },
    { name: 'eight adds fill both batches', start: [], ops: Array(8).fill({ add: X }), expected: 'A3 B5' },
    { name: 'a ninth add changes nothing', start: [line(X, 'A', 3), line(X, 'B', 5)], ops: [{ add: X }], expected: 'A3 B5' },
    { name: 'typing 2 into the first line drops the later ones', start: [line(X, 'A', 3), line(X, 'B', 4)], ops: [{ change: 'A', by: { value: 2 } }], expected: 'A2' },
    { name: 'typing 9 into the second line caps at stock', start: [line(X, 'A', 3), line(X, 'B', 4)], ops: [{ change: 'B', by: { value: 9 } }], expected: 'A3 B5' },
    { name: '"−" takes the unit off the latest batch', start: [line(X, 'A', 3), line(X, 'B', 4)], ops: [{ change: 'A', by: { step: -1 } }], expected: 'A3 B3' },
    { name: '"−" on the last unit removes the product', start: [line(X, 'A', 1), line(Y, 'C', 2)], ops: [{ change: 'A', by: { step: -1 } }], expected: 'C2' },
    { name: '"+" fills the earliest batch with room', start: [line(X, 'A', 2)], ops: [{ change: 'A', by: { step: 1 } }], expected: 'A3' },
    { name: 'typing 0 removes only that line', start: [line(X, 'A', 3), line(X, 'B', 4)], ops: [{ change: 'A', by: { value: 0 } }], expected: 'B4' },
    { name: '"+" after a removed earlier line spreads from the start again', start: [line(X, 'A', 3), line(X, 'B', 4)], ops: [{ change: 'A', by: { value: 0 } }, { change: 'B', by: { step: 1 } }], expected: 'A3 B2' },
    { name: 'change of an unknown batch keeps the cart', start: [line(X, 'A', 1)], ops: [{ change: 'Z', by: { value: 4 } }], expected: 'A1' },
    { name: 're-adding keeps the product in place', start: [line(X, 'A', 1), line(Y, 'C', 1)], ops: [{ add: X }], expected: 'A2 C1' },
    { name: 'a product added first time goes to the end', start: [line(X, 'A', 1)], ops: [{ add: Y }], expected: 'A1 C1' },
    { name: 'growing past a batch keeps the product before the next one', start: [line(X, 'A', 3), line(Y, 'C', 1)], ops: [{ add: X }], expected: 'A3 B1 C1' },
    { name: 'a product without sellable batch is not added', start: [line(X, 'A', 1)], ops: [{ add: { id: 'z', name: 'Gone', batches: [] } }], expected: 'A1' },
  ];
  test.each(cases)('$name', ({ start, ops, expected }) => {
    let cart: CartLine[] = start;
    let memory: BatchMemory = memoryOf(X, Y);
    for (const op of ops) {
      if ('add' in op) ({ cart, memory } = addProduct(cart, memory, op.add));
      else if ('allocate' in op) cart = allocateProduct(cart, op.allocate, op.allocate.batches, op.qty);
      else cart = changeLine(cart, memory, op.change, op.by);
    }
    expect(shape(cart)).toBe(expected);
  });

  test('lines carry the batch price and stock at allocation; inputs are not changed', () => {
    const start = [line(Y, 'C', 1)];
    const frozen = JSON.stringify(start);
    const cart = allocateProduct(start, X, X.batches, 4);
    expect(JSON.stringify(start)).toBe(frozen);
    expect(cart[0]).toEqual(line(Y, 'C', 1));
    expect(cart[1]).toEqual({ productId: 'x', productName: 'Panadol', batchId: 'A', batchNo: 'no-A', qty: 3, unitPriceMinor: 100, maxQty: 3 });
    expect(cart[2]).toMatchObject({ batchId: 'B', qty: 1, unitPriceMinor: 120, maxQty: 5 });
  });

  test('addProduct remembers the newest batch list for later steps', () => {
    const first = addProduct([], EMPTY_BATCH_MEMORY, { ...X, batches: [batch('A', 1)] });
    const again = addProduct(first.cart, first.memory, X); // stock arrived meanwhile
    expect(again.memory.get('x')).toBe(X.batches);
    expect(shape(changeLine(again.cart, again.memory, 'A', { value: 6 }))).toBe('A3 B3');
  });

  test('qtyBeforeLine counts only the same product before the line', () => {
    const cart = [line(X, 'A', 3), line(Y, 'C', 2), line(X, 'B', 4)];
    expect(qtyBeforeLine(cart, 'B', 2)).toBe(5);
    expect(qtyBeforeLine(cart, 'A', 2)).toBe(2);
    expect(qtyBeforeLine(cart, 'none', 7)).toBe(7);
  });

  test('stock cap: on when the product stands at its total stock', () => {
    const memory = memoryOf(X, Y);
    const full = [line(X, 'A', 3), line(X, 'B', 5)];
    expect(full.map((l) => isAtStockCap(full, memory, l))).toEqual([true, true]);
    const partial = [line(X, 'A', 3), line(X, 'B', 4)];
    expect(isAtStockCap(partial, memory, partial[0])).toBe(false);
  });

  test('display groups products, newest product first, lines in cart order', () => {
    let s = { cart: [] as CartLine[], memory: EMPTY_BATCH_MEMORY };
    for (const p of [X, Y, X, X, X]) s = addProduct(s.cart, s.memory, p);
    expect(shape(s.cart)).toBe('A3 B1 C1');
    expect(shape(groupNewestFirst(s.cart))).toBe('C1 A3 B1');
  });
});

describe('totals and payment', () => {
  const lines = [{ qty: 2, unitPriceMinor: 12550 }, { qty: 1, unitPriceMinor: 900 }]; // 26000
  test.each([
    [0, { subtotalMinor: 26000, discountMinor: 0, taxMinor: 0, totalMinor: 26000 }],
    [-5000, { subtotalMinor: 26000, discountMinor: 0, taxMinor: 0, totalMinor: 26000 }],
    [1000, { subtotalMinor: 26000, discountMinor: 1000, taxMinor: 0, totalMinor: 25000 }],
    [99999, { subtotalMinor: 26000, discountMinor: 26000, taxMinor: 0, totalMinor: 0 }],
  ])('discount request %d', (discount, expected) => {
    expect(computeTotals(lines, discount)).toEqual(expected);
  });

  test.each<[PaymentCode, number, number, number, number, number]>([
    // method, received, total → paid, short, change
    ['cash', 0, 85000, 85000, 0, 0],
    ['cash', 85000, 85000, 85000, 0, 0],
    ['cash', 100000, 85000, 85000, 0, 15000],
    ['cash', 50000, 85000, 50000, 35000, 0],
    ['cash', -100, 85000, 85000, 0, 0],
    ['card', 50000, 85000, 85000, 0, 0],
    ['jazzcash', 0, 85000, 85000, 0, 0],
    ['bank_transfer', 0, 85000, 85000, 0, 0],
    ['udhaar', 50000, 85000, 0, 0, 0],
  ])('%s received %d of %d', (method, received, total, paid, short, change) => {
    expect(amountPaid(method, received, total)).toBe(paid);
    expect(shortfallMinor(method, received, total)).toBe(short);
    if (method === 'cash') expect(changeDue(received, total)).toBe(change);
  });
});

describe('money text', () => {
  test.each([
    ['12.5', 1250],
    ['7', 700],
    ['0.005', 1],
    ['1.005', 100],
    ['0.125', 13],
    ['-0.125', -12],
    ['-0.005', 0],
    ['-12.5', -1250],
    ['  42.10abc', 4210],
    ['.5', 50],
    ['1,000', 100],
    ['', 0],
    ['abc', 0],
    ['Infinity', 0],
    ['1e400', 0],
  ])('parseMoneyText(%j) = %d', (text, minor) => {
    expect(parseMoneyText(text)).toBe(minor);
  });

  test.each<[string, boolean]>([
    ['1000000000', false],
    ['-1000000000', false],
    ['1000000000.004', false],
    ['1000000000.005', true],
    ['1e20', true],
    ['999999999999999', true],
    ['-1e20', true],
    ['1e400', true],
    ['  1e12 rupees', true],
    ['.9e12', true],
    ['Infinity', false],
    ['-Infinity', false],
    ['abc', false],
    ['', false],
  ])('moneyTextTooLarge(%j) = %s', (text, refused) => {
    expect(moneyTextTooLarge(text)).toBe(refused);
  });
});
