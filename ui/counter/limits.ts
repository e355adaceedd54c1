// Ceilings and checks of what a cashier types at the counter. A real sale never comes near
// the ceilings; a scanner burst or a held key does, and the field refuses it in view.
import { moneyTextTooLarge, parseMoneyText } from './cart';

/** The most one cart line takes, well under what the server accepts for a line. */
export const QTY_FIELD_MAX = 10_000;

/** Whether typed digits ask for more than one line takes. */
export function qtyTextTooLarge(text: string): boolean {
  const digits = text.replace(/\D/g, '').replace(/^0+/, '');
  return digits.length > String(QTY_FIELD_MAX).length || Number(digits) > QTY_FIELD_MAX;
}

/** The shop's default: only the whole subtotal needs a confirmation. */
export const DEFAULT_DISCOUNT_CONFIRM_PERCENT = 100;

export const DISCOUNT_CONFIRM_PERCENT_MIN = 1;
export const DISCOUNT_CONFIRM_PERCENT_MAX = 100;

/** A share typed by the shop: a whole percent 1–100, a trailing "%" allowed; null otherwise. */
export function parseDiscountConfirmPercent(text: string): number | null {
  const m = /^\s*(\d{1,3})\s*%?\s*$/.exec(text);
  if (!m) return null;
  const n = Number(m[1]);
  return n >= DISCOUNT_CONFIRM_PERCENT_MIN && n <= DISCOUNT_CONFIRM_PERCENT_MAX ? n : null;
}

/** The stored share; anything out of range or not a whole percent is the default. */
export function discountConfirmPercentOf(stored: string | null): number {
  return (stored === null ? null : parseDiscountConfirmPercent(stored)) ?? DEFAULT_DISCOUNT_CONFIRM_PERCENT;
}

/** Roles that set the shop's limits on this counter; a cashier bills within them. */
const LIMIT_SETTING_ROLES: readonly string[] = ['owner', 'manager'];

export function mayChangeShopLimits(role: string): boolean {
  return LIMIT_SETTING_ROLES.includes(role.trim().toLowerCase());
}

export type DiscountCheck =
  | { kind: 'ok' }
  | { kind: 'negative' }
  | { kind: 'tooLarge' }
  /** Beyond the shop's share (or the whole subtotal): the cashier confirms it first. */
  | { kind: 'confirm'; percent: number };

/** What the discount field's text means for the sale at this subtotal. */
export function checkDiscount(text: string, subtotalMinor: number, confirmPercent: number): DiscountCheck {
  if (moneyTextTooLarge(text)) return { kind: 'tooLarge' };
  const minor = parseMoneyText(text);
  if (minor < 0 || /^\s*-/.test(text)) return { kind: 'negative' };
  if (minor === 0 || subtotalMinor <= 0) return { kind: 'ok' };
  if (minor >= subtotalMinor || minor * 100 > confirmPercent * subtotalMinor) {
    return { kind: 'confirm', percent: Math.floor((Math.min(minor, subtotalMinor) * 100) / subtotalMinor) };
  }
  return { kind: 'ok' };
}
