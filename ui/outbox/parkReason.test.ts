import { fill, messages } from '../text/messages';
import { parkReason } from './parkReason';

describe('parkReason', () => {
  it.each([
    ['PRICE_MISMATCH:Panadol 500mg Tablet', { reason: 'price', item: 'Panadol 500mg Tablet' }],
    // everything after the first colon, blanks and later colons included
    ['PRICE_MISMATCH:  Risek: 20mg ', { reason: 'price', item: '  Risek: 20mg ' }],
    ['PRICE_MISMATCH', { reason: 'price', item: '' }],
    ['PRICE_MISMATCH:', { reason: 'price', item: '' }],
    ['LINE_TOTAL_MISMATCH: Brufen', { reason: 'damaged' }],
    ['BATCH_NOT_FOUND: Flagyl', { reason: 'itemGone' }],
    ['BATCH_PRODUCT_MISMATCH: Flagyl', { reason: 'itemGone' }],
    ['PARTY_NOT_FOUND: 1234', { reason: 'customerGone' }],
    ['new row violates row-level security policy for table "bills"', { reason: 'role' }],
    // the row-level security rule outranks the codes after it
    ['NOT_STAFF: blocked by row-level security', { reason: 'role' }],
    ['NOT_STAFF: the role viewer may not bill', { reason: 'viewer' }],
    ['NOT_ORG_MEMBER: not an active member of this shop', { reason: 'notMember' }],
    ['SHORT_PAID_NO_PARTY: paid 100 of 200', { reason: 'shortCash' }],
    ['FIELD_TOO_LONG: notes longer than 500 characters', { reason: 'tooLong' }],
    ['INVALID_QTY: line 1 has quantity 0', { reason: 'noItems' }],
    ['EMPTY_CART: the bill has no lines', { reason: 'noItems' }],
    ['MISSING_CLIENT_UUID: the bill has no valid client id', { reason: 'noItems' }],
    ["CREATED_AT_OUT_OF_RANGE: 9999-12-31 is too far from the server's time", { reason: 'clock' }],
    ['permission denied for function ingest_offline_bill', { reason: 'other' }],
    ['injected fault 503', { reason: 'other' }],
    // codes count only at the start of the message
    ['server said PRICE_MISMATCH:x', { reason: 'other' }],
    ['', { reason: 'other' }],
    [null, { reason: 'other' }],
  ])('%j → %j', (error, expected) => {
    expect(parkReason(error)).toEqual(expected);
  });

  it('gives a key of the message table whose price text takes the item as is', () => {
    const r = parkReason('PRICE_MISMATCH: Augmentin 625mg');
    const text = fill(messages.counter.parkReasons[r.reason], { item: r.item ?? '' });
    expect(text).toBe(
      'The price of  Augmentin 625mg was changed online after this sale. Set the old price back, tap Try again, then change it.',
    );
  });
});
