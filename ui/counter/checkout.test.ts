import { fill, messages } from '../text/messages';
import type { CartLine } from './cart';
import { buildBillRecord, checkCreditLimit, pendingCreditMinor, provisionalNo, trimToLimit, type BillRecordInput } from './checkout';

const cartLine = (batchId: string, qty: number, price: number, productId = 'p1'): CartLine => ({
  productId,
  productName: `Product ${productId}`,
  batchId,
  batchNo: `no-${batchId}`,
  qty,
  unitPriceMinor: price,
  maxQty: 99,
});

function record(over: Partial<BillRecordInput>) {
  let n = 0;
  return buildBillRecord({
    orgId: 'shop',
    currencyCode: 'PKR',
    seq: 10,
    lines: [cartLine('a', 2, 30000), cartLine('b', 1, 25000, 'p2')], // 85000
    discountRequestMinor: 0,
    paymentMethod: 'cash',
    receivedMinor: 0,
    partyId: null,
    billingName: null,
    notes: '',
    now: new Date(Date.UTC(2025, 2, 9, 10, 0, 0, 7)),
    uuid: () => `uuid-${n++}`,
    ...over,
  });
}

describe('buildBillRecord', () => {
  test.each([
    // name, input, expected payment columns
    ['cash 1,000.00 given for 850.00', { receivedMinor: 100000 },
      { payment_method: 'cash', paid_minor: 85000, cash_given_minor: 100000, change_minor: 15000, party_id: null }],
    ['cash with the field empty', { receivedMinor: 0 },
      { payment_method: 'cash', paid_minor: 85000, cash_given_minor: null, change_minor: null, party_id: null }],
    ['cash given exactly', { receivedMinor: 85000 },
      { payment_method: 'cash', paid_minor: 85000, cash_given_minor: 85000, change_minor: 0, party_id: null }],
    ['card with an amount left in the cash field', { paymentMethod: 'card' as const, receivedMinor: 100000 },
      { payment_method: 'card', paid_minor: 85000, cash_given_minor: null, change_minor: null, party_id: null }],
    ['credit sale', { paymentMethod: 'udhaar' as const, receivedMinor: 100000, partyId: 'cust', billingName: 'Typed before' },
      { payment_method: 'other', paid_minor: 0, cash_given_minor: null, change_minor: null, party_id: 'cust', billing_name: null }],
    ['a customer id on a cash sale is dropped', { partyId: 'cust' }, { party_id: null }],
    ['without a signed-in user the bill has no owner', {}, { user_id: null }],
  ])('%s', (_name, over, expected) => {
    expect(record(over).bill).toMatchObject(expected);
  });

  test('ids, numbers, totals and lines in cart order', () => {
    const { bill, lines } = record({ discountRequestMinor: 5000, billingName: '  Ahmed  ', notes: ' ', userId: 'cashier-1' });
    expect(bill).toEqual({
      id: 'uuid-0', org_id: 'shop', provisional_no: 'P-10', party_id: null, payment_method: 'cash',
      subtotal_minor: 85000, discount_minor: 5000, tax_minor: 0, total_minor: 80000, paid_minor: 80000,
      currency_code: 'PKR', status: 'pending', created_at_utc: '2025-03-09T10:00:00.007Z',
      billing_name: 'Ahmed', notes: null, cash_given_minor: null, change_minor: null, user_id: 'cashier-1',
    });
    expect(lines.map((l) => [l.id, l.bill_id, l.batch_id, l.qty, l.line_total_minor, l.discount_bps, l.tax_minor, l.currency_code])).toEqual([
      ['uuid-1', 'uuid-0', 'a', 2, 60000, 0, 0, 'PKR'],
      ['uuid-2', 'uuid-0', 'b', 1, 25000, 0, 0, 'PKR'],
    ]);
  });

  test('provisional numbers have no leading zeros', () => {
    expect([1, 2, 10, 1000].map(provisionalNo)).toEqual(['P-1', 'P-2', 'P-10', 'P-1000']);
  });
});

describe('trimToLimit', () => {
  const r = 'ر'; // one UTF-16 unit
  const pill = '💊'; // two UTF-16 units
  test.each([
    [null, 120, null],
    ['   ', 120, null],
    ['  Ahmed Ali  ', 120, 'Ahmed Ali'],
    ['x'.repeat(320), 300, 'x'.repeat(300)],
    [`  ${r.repeat(130)}`, 120, r.repeat(120)],
    // A cut in the middle of a pair would leave half a character that cannot be stored.
    ['a'.repeat(119) + pill, 120, 'a'.repeat(119)],
    ['a'.repeat(118) + pill, 120, 'a'.repeat(118) + pill],
  ])('%j to %d', (text, length, expected) => {
    expect(trimToLimit(text, length)).toBe(expected);
  });
});

describe('credit limit', () => {
  test.each([
    // limit, snapshot, pending, bill → verdict
    [500000, 400000, 50000, 50000, true], // exactly at the limit
    [500000, 400000, 50000, 60000, false],
    [0, 0, 0, 1, false],
    [0, 0, 0, 0, true], // fully discounted credit bill
    [null, 9_999_999, 0, 100, true],
    [100, 500, 0, -5, true],
  ])('limit %s, snapshot %d, pending %d, bill %d', (limit, snapshot, pending, bill, ok) => {
    const v = checkCreditLimit({ limitMinor: limit, snapshotBalanceMinor: snapshot, pendingUdhaarMinor: pending, billUdhaarMinor: bill });
    expect(v.ok).toBe(ok);
    if (!v.ok) expect(v).toEqual({ ok: false, owedMinor: snapshot + pending, limitMinor: limit, billUdhaarMinor: bill });
  });

  test('pendingCreditMinor counts unpaid pending bills and uploaded bills not yet in the snapshot', () => {
    expect(
      pendingCreditMinor([
        { status: 'pending', total_minor: 50000, paid_minor: 0, balance_pending: 0 },
        { status: 'synced', total_minor: 30000, paid_minor: 10000, balance_pending: 1 },
        { status: 'synced', total_minor: 70000, paid_minor: 0, balance_pending: 0 }, // in the snapshot
        { status: 'rejected', total_minor: 90000, paid_minor: 0, balance_pending: 1 },
        { status: 'pending', total_minor: 100, paid_minor: 500, balance_pending: 0 }, // overpaid counts 0
      ]),
    ).toBe(70000);
  });
});

test('fill replaces named placeholders once, as plain text', () => {
  expect(fill(messages.counter.stockCap, { n: 8 })).toBe('Only 8 in stock');
  expect(fill('{owed} of {limit} ({other})', { owed: "$& {limit}", limit: 'PKR 1.00' })).toBe('$& {limit} of PKR 1.00 ({other})');
});
