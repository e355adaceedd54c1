// Rules of the held list that need no store: how old a cart is, when it counts as old,
// the texts of recall notes, and the limits.
import { fill, messages } from '../../text/messages';
import { formatMoney } from '../../text/money';
import type { LeftOut, LineNote } from './recall';

const T = messages.held;

/** Holding is refused past this many carts per user: a queue longer than this is a mistake. */
export const HELD_CARTS_MAX = 20;
/** A held cart older than this many hours is flagged; the shop sets it, one day unless it did. */
export const DEFAULT_HELD_MAX_AGE_HOURS = 24;
/** The limits a stored age may take: an hour up to a month. */
export const HELD_MAX_AGE_HOURS_MIN = 1;
export const HELD_MAX_AGE_HOURS_MAX = 30 * 24;
/** The choices offered beside the counter's other settings. */
export const HELD_MAX_AGE_CHOICES = [2, 4, 8, 12, 24, 48, 72, 168] as const;
const HOUR_MS = 3_600_000;

/** The stored age (whole hours within the limits); anything else is the default. */
export function heldMaxAgeHoursOf(stored: string | null): number {
  if (stored === null || !/^\s*\d{1,4}\s*$/.test(stored)) return DEFAULT_HELD_MAX_AGE_HOURS;
  const n = Number(stored);
  return n >= HELD_MAX_AGE_HOURS_MIN && n <= HELD_MAX_AGE_HOURS_MAX ? n : DEFAULT_HELD_MAX_AGE_HOURS;
}
export const HELD_LABEL_MAX = 60;

/** "45 s", "12 min", "3 h 05 min", "2 d 4 h": short, and never negative on a clock set back. */
export function ageText(heldAtUtc: string, now: Date): string {
  const ms = Math.max(0, now.getTime() - Date.parse(heldAtUtc));
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s} s`;
  const min = Math.floor(s / 60);
  if (min < 60) return `${min} min`;
  const h = Math.floor(min / 60);
  if (h < 24) return `${h} h ${String(min % 60).padStart(2, '0')} min`;
  return `${Math.floor(h / 24)} d ${h % 24} h`;
}

export function isOld(heldAtUtc: string, now: Date, limitHours: number = DEFAULT_HELD_MAX_AGE_HOURS): boolean {
  const at = Date.parse(heldAtUtc);
  // A time that cannot be read is treated as old: it cannot be vouched for.
  return Number.isNaN(at) || now.getTime() - at > limitHours * HOUR_MS;
}

/** "8 h", "1 d", "7 d". */
export function limitText(limitHours: number = DEFAULT_HELD_MAX_AGE_HOURS): string {
  return limitHours % 24 === 0 ? `${limitHours / 24} d` : `${limitHours} h`;
}

export function noteText(n: LineNote, currency: string): string {
  switch (n.kind) {
    case 'price':
      return fill(T.priceChanged, { was: formatMoney(n.wasMinor, currency) });
    case 'expired':
      return fill(T.batchExpired, { batch: n.batchNo });
    case 'soldOut':
      return fill(T.batchSoldOut, { batch: n.batchNo });
    case 'batchGone':
      return fill(T.batchGone, { batch: n.batchNo });
    case 'short':
      return fill(T.stockShort, { n: n.gotQty, held: n.heldQty });
  }
}

export function leftOutText(l: LeftOut): string {
  return fill(l.kind === 'gone' ? T.gone : T.noStock, { name: l.productName });
}

/** The label as stored: trimmed, cut, or null when nothing is left. */
export function cleanLabel(text: string): string | null {
  const t = Array.from(text.trim()).slice(0, HELD_LABEL_MAX).join('');
  return t === '' ? null : t;
}
