import { useRef, useState } from 'react';
import { messages } from '../../text/messages';
import { parseDiscountConfirmPercent } from '../limits';

const T = messages.counter;

export interface DiscountShareFieldProps {
  percent: number;
  /** The signed-in role may set the shop's limits; others see the share only. */
  canChange: boolean;
  onChange: (percent: number) => void;
  /** Enter took the share: the cashier goes on billing. */
  onDone?: () => void;
}

/** The share of the subtotal beyond which a discount is confirmed, set on this counter. */
export function DiscountShareField({ percent, canChange, onChange, onDone }: DiscountShareFieldProps) {
  // The text being typed; null shows the share in force.
  const [text, setTextState] = useState<string | null>(null);
  const [bad, setBad] = useState(false);
  // Enter applies and moves the focus, whose blur comes before the next render: it reads this.
  const textRef = useRef<string | null>(null);
  const setText = (t: string | null) => {
    textRef.current = t;
    setTextState(t);
  };

  // A bad share is refused in view and the one in force stays.
  const apply = (): boolean => {
    const typed = textRef.current;
    if (typed === null) return true;
    const parsed = parseDiscountConfirmPercent(typed);
    if (parsed === null) {
      setBad(true);
      return false;
    }
    setBad(false);
    setText(null);
    if (parsed !== percent) onChange(parsed);
    return true;
  };

  return (
    <div className="share-row" data-testid="discount-share-row">
      <label className="share-label">
        <span>{T.discountShareLabel}</span>
        <input
          className="share-input num"
          type="text"
          inputMode="numeric"
          value={text ?? String(percent)}
          disabled={!canChange}
          aria-invalid={bad || undefined}
          onChange={(e) => {
            setText(e.target.value);
            setBad(false);
          }}
          onBlur={() => void apply()}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              if (apply()) onDone?.();
            } else if (e.key === 'Escape') {
              setText(null);
              setBad(false);
            }
          }}
          data-testid="discount-share"
        />
      </label>
      {bad && (
        <span className="share-refused" role="alert" data-testid="discount-share-refused">
          {T.discountShareBad}
        </span>
      )}
      {!canChange && (
        <span className="share-note" data-testid="discount-share-note">
          {T.discountShareOwnerOnly}
        </span>
      )}
    </div>
  );
}
