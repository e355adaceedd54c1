import { formatAmount, formatCount, formatMoney } from './money';

describe('formatAmount and formatCount', () => {
  it.each([
    [123450, '1,234.50'],
    [5, '0.05'],
    [0, '0.00'],
    [-0, '0.00'],
    [-1200, '-12.00'],
    [-5, '-0.05'],
    [99999, '999.99'],
    [100000000, '1,000,000.00'],
    [9007199254740991, '90,071,992,547,409.91'],
  ])('formatAmount(%d) = %s', (minor, text) => {
    expect(formatAmount(minor)).toBe(text);
  });

  it.each([1.5, Number.NaN, Number.POSITIVE_INFINITY, '100' as unknown as number])('formatAmount(%s) fails', (bad) => {
    expect(() => formatAmount(bad)).toThrow(`Amount must be an integer number of minor units, got ${bad}`);
  });

  it.each([
    [0, '0'],
    [999, '999'],
    [1234, '1,234'],
    [1000000, '1,000,000'],
    [-1234, '-1,234'],
  ])('formatCount(%d) = %s', (n, text) => {
    expect(formatCount(n)).toBe(text);
  });
});

describe('formatMoney', () => {
  test.each([
    [123450, 'PKR', 'PKR 1,234.50'],
    [5, 'PKR', 'PKR 0.05'],
    [0, 'PKR', 'PKR 0.00'],
    [-1200, 'PKR', 'PKR -12.00'],
    [-5, 'USD', 'USD -0.05'],
    [123456789012, 'PKR', 'PKR 1,234,567,890.12'],
  ])('formatMoney(%d, %s)', (amount, currency, text) => {
    expect(formatMoney(amount, currency)).toBe(text);
  });

  test.each([1.5, 0.1, Number.NaN, Number.POSITIVE_INFINITY])('formatMoney refuses %d', (v) => {
    expect(() => formatMoney(v, 'PKR')).toThrow(`Amount must be an integer number of minor units, got ${v}`);
  });

  test('grouping does not follow the machine locale', () => {
    const original = Number.prototype.toLocaleString;
    // A locale that groups by lakh and uses a comma for decimals must not leak in.
    Number.prototype.toLocaleString = function () {
      return 'X';
    };
    try {
      expect(formatMoney(12345678, 'PKR')).toBe('PKR 123,456.78');
    } finally {
      Number.prototype.toLocaleString = original;
    }
  });
});
