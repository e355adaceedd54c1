import { ageText, cleanLabel, isOld } from './heldRules';

const NOW = new Date('2026-03-10T12:00:00.000Z');
const ago = (ms: number) => new Date(NOW.getTime() - ms).toISOString();
const MIN = 60_000;
const HOUR = 60 * MIN;

describe('age of a held cart', () => {
  test.each([
    [ago(42_000), '42 s', false],
    [ago(12 * MIN), '12 min', false],
    [ago(3 * HOUR + 5 * MIN), '3 h 05 min', false],
    [ago(24 * HOUR), '1 d 0 h', false],
    [ago(24 * HOUR + 1000), '1 d 0 h', true],
    [ago(52 * HOUR), '2 d 4 h', true],
    // A clock set back after holding: no negative age, not old.
    [ago(-5 * MIN), '0 s', false],
  ])('%s → %s, old %s', (heldAt, text, old) => {
    expect(ageText(heldAt, NOW)).toBe(text);
    expect(isOld(heldAt, NOW)).toBe(old);
  });

  test('an unreadable time counts as old', () => {
    expect(isOld('yesterday', NOW)).toBe(true);
  });
});

describe('label as stored', () => {
  test.each([
    ['  Sana  ', 'Sana'],
    ['   ', null],
    ['', null],
    ['x'.repeat(70), 'x'.repeat(60)],
    // Cut by whole characters, never half of a pair.
    ['😀'.repeat(61), '😀'.repeat(60)],
  ])('%j → %j', (text, stored) => {
    expect(cleanLabel(text)).toBe(stored);
  });
});
