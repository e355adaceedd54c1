// Why a parked bill was refused, in words the cashier can act on, read from the
// server's stored error message.

import type { ParkReasonKey } from '../text/messages';

export type { ParkReasonKey };

export interface ParkReason {
  reason: ParkReasonKey;
  /** The item whose price changed online; only for `price`. */
  item?: string;
}

// Tested in this order; the first that holds decides.
const RULES: readonly [test: (m: string) => boolean, reason: ParkReasonKey][] = [
  [(m) => m.startsWith('LINE_TOTAL_MISMATCH'), 'damaged'],
  [(m) => m.startsWith('BATCH_NOT_FOUND') || m.startsWith('BATCH_PRODUCT_MISMATCH'), 'itemGone'],
  [(m) => m.startsWith('PARTY_NOT_FOUND'), 'customerGone'],
  [(m) => m.includes('row-level security'), 'role'],
  [(m) => m.startsWith('NOT_STAFF'), 'viewer'],
  [(m) => m.startsWith('NOT_ORG_MEMBER'), 'notMember'],
  [(m) => m.startsWith('SHORT_PAID_NO_PARTY'), 'shortCash'],
  [(m) => m.startsWith('FIELD_TOO_LONG'), 'tooLong'],
  [(m) => m.startsWith('INVALID_QTY') || m.startsWith('EMPTY_CART') || m.startsWith('MISSING_CLIENT_UUID'), 'noItems'],
  [(m) => m.startsWith('CREATED_AT_OUT_OF_RANGE'), 'clock'],
];

export function parkReason(syncError: string | null | undefined): ParkReason {
  if (syncError === null || syncError === undefined) return { reason: 'other' };
  if (syncError.startsWith('PRICE_MISMATCH')) {
    const colon = syncError.indexOf(':');
    // The item name follows the first colon exactly as the server wrote it.
    return { reason: 'price', item: colon < 0 ? '' : syncError.slice(colon + 1) };
  }
  for (const [test, reason] of RULES) {
    if (test(syncError)) return { reason };
  }
  return { reason: 'other' };
}
