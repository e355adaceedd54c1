import { COUNTER_METHODS } from './cart';
import { COUNTER_KEYS, counterKeyAction, methodKey, nextMethod } from './keys';

const plain = { ctrlKey: false, altKey: false, metaKey: false, shiftKey: false };

test('every payment method has its own key, and hold and held carts keep theirs free', () => {
  const keys = COUNTER_METHODS.map(methodKey);
  expect(keys).toEqual(['F3', 'F4', 'F5', 'F6', 'F7']);
  expect(Object.keys(COUNTER_KEYS)).not.toContain('F10');
  expect(Object.keys(COUNTER_KEYS)).not.toContain('F11');
});

test.each([
  ['F1', plain, { kind: 'received' }],
  ['F2', plain, { kind: 'discount' }],
  ['F7', plain, { kind: 'method', method: 'udhaar' }],
  ['F8', plain, { kind: 'reprint' }],
  ['F9', plain, { kind: 'save' }],
  ['F12', plain, { kind: 'clear' }],
  ['F10', plain, null],
  ['F11', plain, null],
  ['a', plain, null],
  ['toString', plain, null],
  // with a modifier the key belongs to the system or the webview
  ['F9', { ...plain, ctrlKey: true }, null],
  ['F4', { ...plain, altKey: true }, null],
  ['F12', { ...plain, shiftKey: true }, null],
])('%s %o: %o', (key, mods, action) => {
  expect(counterKeyAction({ key, ...mods })).toEqual(action);
});

test.each([
  ['cash', 'ArrowRight', 'card'],
  ['cash', 'ArrowDown', 'card'],
  ['cash', 'ArrowLeft', 'udhaar'],
  ['udhaar', 'ArrowRight', 'cash'],
  ['easypaisa', 'ArrowUp', 'jazzcash'],
  ['jazzcash', 'Home', 'cash'],
  ['cash', 'End', 'udhaar'],
  ['card', 'Enter', null],
  ['card', 'a', null],
] as const)('from %s, %s moves to %s', (from, key, to) => {
  expect(nextMethod(COUNTER_METHODS, from, key)).toBe(to);
});
