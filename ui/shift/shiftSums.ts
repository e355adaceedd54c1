// The shift's figures from its bills: pure, integer minor units throughout.
import type { ShiftBillRow } from '../store/shift';

/** Takings are shown per method in this order; credit bills are stored as `other`. */
export const TAKINGS_METHODS = ['cash', 'card', 'jazzcash', 'easypaisa', 'bank_transfer', 'other'] as const;
export type TakingsMethod = (typeof TAKINGS_METHODS)[number];

export interface ShiftFigures {
  billCount: number;
  /** Money received at the counter by method (what was paid, not what was billed). */
  takings: Record<TakingsMethod, number>;
  takingsTotalMinor: number;
  discountsMinor: number;
  /** What customers took on account: the unpaid rest of every bill. */
  creditMinor: number;
  openingFloatMinor: number;
  cashTakenMinor: number;
  changeGivenMinor: number;
  cashExpectedMinor: number;
  waitingCount: number;
  parkedCount: number;
  countedMinor: number | null;
  /** Counted minus expected: negative when the drawer is short. */
  differenceMinor: number | null;
}

function methodOf(code: string): TakingsMethod {
  return (TAKINGS_METHODS as readonly string[]).includes(code) ? (code as TakingsMethod) : 'other';
}

export function shiftFigures(
  bills: readonly ShiftBillRow[],
  openingFloatMinor: number,
  countedMinor: number | null = null,
): ShiftFigures {
  const takings = Object.fromEntries(TAKINGS_METHODS.map((m) => [m, 0])) as Record<TakingsMethod, number>;
  let discounts = 0;
  let credit = 0;
  let cashTaken = 0;
  let change = 0;
  let waiting = 0;
  let parked = 0;
  for (const b of bills) {
    const paid = Number(b.paid_minor);
    const method = methodOf(b.payment_method);
    takings[method] += paid;
    discounts += Number(b.discount_minor);
    credit += Math.max(0, Number(b.total_minor) - paid);
    if (method === 'cash') {
      // What went into the drawer is what the customer handed over; the change came out of it.
      const given = b.cash_given_minor === null ? null : Number(b.cash_given_minor);
      cashTaken += given ?? paid;
      change += given === null ? 0 : Number(b.change_minor ?? given - paid);
    }
    if (b.status === 'pending') waiting += 1;
    else if (b.status === 'rejected') parked += 1;
  }
  const expected = openingFloatMinor + cashTaken - change;
  return {
    billCount: bills.length,
    takings,
    takingsTotalMinor: TAKINGS_METHODS.reduce((s, m) => s + takings[m], 0),
    discountsMinor: discounts,
    creditMinor: credit,
    openingFloatMinor,
    cashTakenMinor: cashTaken,
    changeGivenMinor: change,
    cashExpectedMinor: expected,
    waitingCount: waiting,
    parkedCount: parked,
    countedMinor,
    differenceMinor: countedMinor === null ? null : countedMinor - expected,
  };
}

/** Midnight of the counter's own day, as the stored bill times are written (UTC). */
export function startOfDayUtc(now: Date): string {
  const d = new Date(now.getTime());
  d.setHours(0, 0, 0, 0);
  return d.toISOString();
}
