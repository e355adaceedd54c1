// Money and counts as the counter writes them: English grouping whatever the machine's
// locale, integer minor units in, exact for amounts beyond what a double holds.

function groupThousands(digits: string): string {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

/** "1,234.50", "-12.00": the amount without its currency. */
export function formatAmount(minor: number): string {
  if (typeof minor !== 'number' || !Number.isInteger(minor)) {
    throw new Error(`Amount must be an integer number of minor units, got ${String(minor)}`);
  }
  // BigInt keeps very large whole amounts exact and out of exponent notation.
  const abs = BigInt(Math.abs(minor));
  const major = groupThousands((abs / 100n).toString());
  const cents = (abs % 100n).toString().padStart(2, '0');
  return `${minor < 0 ? '-' : ''}${major}.${cents}`;
}

/** "PKR 1,234.50", "PKR -12.00". */
export function formatMoney(amountMinor: number, currencyCode: string): string {
  return `${currencyCode} ${formatAmount(amountMinor)}`;
}

export function formatCount(n: number): string {
  if (!Number.isInteger(n)) return String(n);
  return `${n < 0 ? '-' : ''}${groupThousands(BigInt(Math.abs(n)).toString())}`;
}
