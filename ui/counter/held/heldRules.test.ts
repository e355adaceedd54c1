import { ageText, cleanLabel, heldMaxAgeHoursOf, isOld, limitText } from './heldRules';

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

describe('the shop’s age limit', () => {
  test.each([
    // stored text, hours used
    [null, 24],
    ['8', 8],
    [' 48 ', 48],
    ['1', 1],
    ['720', 720],
    // out of range, not whole, not a number: the default
    ['0', 24],
    ['721', 24],
    ['-5', 24],
    ['1.5', 24],
    ['', 24],
    ['8h', 24],
    ['99999', 24],
  ])('%j → %i h', (stored, hours) => {
    expect(heldMaxAgeHoursOf(stored)).toBe(hours);
  });

  test.each([
    [4, ago(4 * HOUR), false, '4 h'],
    [4, ago(4 * HOUR + 1000), true, '4 h'],
    [168, ago(6 * 24 * HOUR), false, '7 d'],
    [168, ago(7 * 24 * HOUR + 1000), true, '7 d'],
  ])('a %i h limit: held at %s is old %s, shown as %s', (hours, heldAt, old, text) => {
    expect(isOld(heldAt, NOW, hours)).toBe(old);
    expect(limitText(hours)).toBe(text);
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
