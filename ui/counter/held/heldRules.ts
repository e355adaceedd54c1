// Rules of the held list that need no store: how old a cart is, when it counts as old,
// the texts of recall notes, and the limits.
import { fill, messages } from '../../text/messages';
import { formatMoney } from '../../text/money';
import type { LeftOut, LineNote } from './recall';

const T = messages.held;

/** Holding is refused past this many carts per user: a queue longer than this is a mistake. */
export const HELD_CARTS_MAX = 20;
/** A held cart older than this is flagged; the shop's default is one day. */
export const HELD_CART_MAX_AGE_MS = 24 * 60 * 60 * 1000;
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

export function isOld(heldAtUtc: string, now: Date, limitMs: number = HELD_CART_MAX_AGE_MS): boolean {
  const at = Date.parse(heldAtUtc);
  // A time that cannot be read is treated as old: it cannot be vouched for.
  return Number.isNaN(at) || now.getTime() - at > limitMs;
}

export function limitText(limitMs: number = HELD_CART_MAX_AGE_MS): string {
  const h = Math.round(limitMs / 3_600_000);
  return h % 24 === 0 ? `${h / 24} d` : `${h} h`;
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
