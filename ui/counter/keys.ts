// The counter's function keys. One table drives the page's key handler and the hints on
// screen, so a key and its hint cannot drift apart. F10 and F11 belong to held carts.
import type { PaymentMethod } from './cart';

export type CounterKeyAction =
  | { kind: 'received' }
  | { kind: 'discount' }
  | { kind: 'method'; method: PaymentMethod }
  | { kind: 'reprint' }
  | { kind: 'save' }
  | { kind: 'clear' };

export const COUNTER_KEYS: Readonly<Record<string, CounterKeyAction>> = {
  F1: { kind: 'received' },
  F2: { kind: 'discount' },
  F3: { kind: 'method', method: 'cash' },
  F4: { kind: 'method', method: 'card' },
  F5: { kind: 'method', method: 'jazzcash' },
  F6: { kind: 'method', method: 'easypaisa' },
  F7: { kind: 'method', method: 'udhaar' },
  F8: { kind: 'reprint' },
  F9: { kind: 'save' },
  F12: { kind: 'clear' },
};

/** The action of a key press at the counter, or null for keys the counter leaves alone. */
export function counterKeyAction(e: { key: string; ctrlKey: boolean; altKey: boolean; metaKey: boolean; shiftKey: boolean }): CounterKeyAction | null {
  if (e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return null;
  return Object.prototype.hasOwnProperty.call(COUNTER_KEYS, e.key) ? COUNTER_KEYS[e.key] : null;
}

/** The key of a method, for the hint on its button. */
export function methodKey(method: PaymentMethod): string {
  const found = Object.entries(COUNTER_KEYS).find(([, a]) => a.kind === 'method' && a.method === method);
  return found ? found[0] : '';
}

/** The next method of the radio group for an arrow key, wrapping at the ends. */
export function nextMethod(methods: readonly PaymentMethod[], current: PaymentMethod, key: string): PaymentMethod | null {
  const step = key === 'ArrowRight' || key === 'ArrowDown' ? 1 : key === 'ArrowLeft' || key === 'ArrowUp' ? -1 : 0;
  if (key === 'Home') return methods[0] ?? null;
  if (key === 'End') return methods[methods.length - 1] ?? null;
  if (step === 0) return null;
  const i = methods.indexOf(current);
  return methods[(i + step + methods.length) % methods.length];
}
