// The shift's figures as labelled rows, the same on the screen and on the slip.
import { messages } from '../text/messages';
import { formatMoney } from '../text/money';
import { TAKINGS_METHODS, type ShiftFigures, type TakingsMethod } from './shiftSums';

const T = messages.shift;
const M = messages.counter.methods;

export const METHOD_LABELS: Record<TakingsMethod, string> = {
  cash: M.cash,
  card: M.card,
  jazzcash: M.jazzcash,
  easypaisa: M.easypaisa,
  bank_transfer: T.bankTransfer,
  other: T.creditMethod,
};

export interface FigureRow {
  key: string;
  label: string;
  value: string;
  strong?: boolean;
}

export interface FigureGroups {
  counts: FigureRow[];
  takings: FigureRow[];
  drawer: FigureRow[];
}

/** Methods with nothing taken are left out, except cash, which the drawer always has. */
export function figureRows(f: ShiftFigures, currency: string): FigureGroups {
  const money = (minor: number) => formatMoney(minor, currency);
  const takings: FigureRow[] = TAKINGS_METHODS.filter((m) => m === 'cash' || f.takings[m] !== 0).map((m) => ({
    key: `takings-${m}`,
    label: METHOD_LABELS[m],
    value: money(f.takings[m]),
  }));
  takings.push({ key: 'takings-total', label: T.total, value: money(f.takingsTotalMinor), strong: true });
  takings.push({ key: 'discounts', label: T.discounts, value: money(f.discountsMinor) });
  takings.push({ key: 'credit', label: T.credit, value: money(f.creditMinor) });
  const drawer: FigureRow[] = [
    { key: 'float', label: T.openingFloat, value: money(f.openingFloatMinor) },
    { key: 'cash-taken', label: T.cashTaken, value: money(f.cashTakenMinor) },
    { key: 'change', label: T.changeGiven, value: money(f.changeGivenMinor) },
    { key: 'cash-expected', label: T.cashExpected, value: money(f.cashExpectedMinor), strong: true },
  ];
  if (f.countedMinor !== null && f.differenceMinor !== null) {
    drawer.push({ key: 'counted', label: T.counted, value: money(f.countedMinor) });
    drawer.push({ key: 'difference', label: T.difference, value: money(f.differenceMinor), strong: true });
  }
  return {
    counts: [
      { key: 'bills', label: T.bills, value: String(f.billCount) },
      { key: 'waiting', label: T.waiting, value: String(f.waitingCount) },
      { key: 'parked', label: T.parked, value: String(f.parkedCount) },
    ],
    takings,
    drawer,
  };
}
