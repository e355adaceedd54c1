import {
  checkDiscount,
  discountConfirmPercentOf,
  mayChangeShopLimits,
  parseDiscountConfirmPercent,
  qtyTextTooLarge,
  QTY_FIELD_MAX,
} from './limits';

test.each([
  ['1', false],
  [String(QTY_FIELD_MAX), false],
  [`000${QTY_FIELD_MAX}`, false],
  [String(QTY_FIELD_MAX + 1), true],
  // a barcode scanned into the field
  ['8960000100014', true],
  ['99999999999999999999999', true],
  ['', false],
  ['0', false],
])('a quantity of "%s" is too large: %s', (text, refused) => {
  expect(qtyTextTooLarge(text)).toBe(refused);
});

describe('the discount against the subtotal and the shop’s share', () => {
  // subtotal PKR 200.00 throughout
  test.each([
    { text: '', percent: 100, check: { kind: 'ok' } },
    { text: '0', percent: 100, check: { kind: 'ok' } },
    { text: '199.99', percent: 100, check: { kind: 'ok' } },
    // the whole subtotal is never given away without a word
    { text: '200', percent: 100, check: { kind: 'confirm', percent: 100 } },
    { text: '999999', percent: 100, check: { kind: 'confirm', percent: 100 } },
    { text: '50', percent: 25, check: { kind: 'ok' } },
    { text: '50.01', percent: 25, check: { kind: 'confirm', percent: 25 } },
    { text: '60', percent: 25, check: { kind: 'confirm', percent: 30 } },
    { text: '-5', percent: 100, check: { kind: 'negative' } },
    { text: '-0', percent: 100, check: { kind: 'negative' } },
    { text: '1e20', percent: 100, check: { kind: 'tooLarge' } },
    { text: '-1e20', percent: 100, check: { kind: 'tooLarge' } },
  ])('"$text" with a $percent% share: $check.kind', ({ text, percent, check }) => {
    expect(checkDiscount(text, 20000, percent)).toEqual(check);
  });

  test('an empty cart asks nothing', () => {
    expect(checkDiscount('50', 0, 100)).toEqual({ kind: 'ok' });
  });
});

test.each<[string | null, number]>([
  [null, 100],
  ['25', 25],
  [' 10 ', 10],
  ['1', 1],
  ['0', 100],
  ['101', 100],
  ['-5', 100],
  ['12.5', 100],
  ['abc', 100],
])('a stored share of %j reads as %i%%', (stored, percent) => {
  expect(discountConfirmPercentOf(stored)).toBe(percent);
});

test.each<[string, number | null]>([
  ['25', 25],
  [' 10 ', 10],
  ['30%', 30],
  ['30 %', 30],
  ['1', 1],
  ['100', 100],
  ['007', 7],
  ['0', null],
  ['101', null],
  ['1000', null],
  ['-5', null],
  ['12.5', null],
  ['%', null],
  ['', null],
  ['1e2', null],
  ['２５', null],
])('a typed share of %j reads as %j', (text, percent) => {
  expect(parseDiscountConfirmPercent(text)).toBe(percent);
});

test.each<[string, boolean]>([
  ['owner', true],
  ['manager', true],
  ['Owner', true],
  ['cashier', false],
  ['viewer', false],
  ['', false],
  ['owner-trainee', false],
])('the role %j may set the shop’s limits: %s', (role, may) => {
  expect(mayChangeShopLimits(role)).toBe(may);
});
