import { RotateCcw, TriangleAlert } from 'lucide-react';
import { formatMoney } from '../text/money';
import { fill, messages } from '../text/messages';
import { parkReason } from './parkReason';
import type { RejectedBill } from './review';
import './review.css';

const T = messages.counter;

export interface ReviewPanelProps {
  bills: readonly RejectedBill[];
  online: boolean;
  syncing: boolean;
  onTryAgain: (billId: string) => void;
}

/** The words of a bill's park reason, with the item name in place for a changed price. */
export function parkReasonText(syncError: string | null): string {
  const r = parkReason(syncError);
  return fill(T.parkReasons[r.reason], { item: r.item ?? '' });
}

/** Bills the server refused, kept for the cashier to fix and send again. */
export function ReviewPanel({ bills, online, syncing, onTryAgain }: ReviewPanelProps) {
  if (bills.length === 0) return null;
  return (
    <section className="review" aria-label={T.rejectedHeading} data-testid="review-panel">
      <div className="review-head">
        <TriangleAlert size={18} aria-hidden="true" />
        <h2 className="review-title">
          {T.rejectedHeading}
          {' · '}
          {fill(T.billsRejected, { n: bills.length })}
        </h2>
      </div>
      <p className="review-hint">{T.rejectedHint}</p>
      <ul className="review-list">
        {bills.map((b) => (
          <li key={b.id} className="review-row" data-testid="review-row">
            <div className="review-main">
              <div className="review-reason">
                <span className="review-no mono">{b.provisional_no}</span> — {parkReasonText(b.sync_error)}
              </div>
              <div className="review-error mono" title={b.sync_error ?? undefined}>
                {b.sync_error ?? ''}
              </div>
            </div>
            <div className="review-side">
              <span className="review-total num">{formatMoney(b.total_minor, b.currency_code)}</span>
              <button
                type="button"
                className="btn btn-quiet"
                disabled={!online || syncing}
                onClick={() => onTryAgain(b.id)}
                data-testid="try-again"
              >
                <RotateCcw size={14} aria-hidden="true" />
                {T.tryAgain}
              </button>
            </div>
          </li>
        ))}
      </ul>
    </section>
  );
}
