import type { SellableBatch } from '../cart';

const DAY_MS = 86_400_000;
export const EXPIRY_WARNING_DAYS = 90;

/** Whole days until the batch's expiry date (midnight UTC), rounded up. */
export function daysToExpiry(expDate: string, now: number): number {
  const days = Math.ceil((Date.parse(`${expDate.slice(0, 10)}T00:00:00Z`) - now) / DAY_MS);
  return days === 0 ? 0 : days; // no "-0d"
}

export function ExpiryBadge({ batch, now = Date.now() }: { batch: Pick<SellableBatch, 'exp_date'>; now?: number }) {
  const days = daysToExpiry(batch.exp_date, now);
  if (Number.isFinite(days) && days <= EXPIRY_WARNING_DAYS) {
    return (
      <span className="expiry-badge expiry-warn" data-testid="expiry-badge">
        {`⚠ ${days}d`}
      </span>
    );
  }
  return (
    <span className="expiry-badge expiry-far num" data-testid="expiry-badge">
      {batch.exp_date.slice(0, 7)}
    </span>
  );
}
