// The hold prompt (F10) and the list of held bills (F11). Both are keyboard-first: the
// prompt takes Enter or Escape, the list ↑/↓, Enter and Escape.
import { useEffect, useRef, useState } from 'react';
import { Clock, PauseCircle } from 'lucide-react';
import { fill, messages } from '../../text/messages';
import type { HeldCart } from '../../store/heldCarts';
import { formatMoney } from '../../text/money';
import { ageText, HELD_LABEL_MAX, isOld, limitText } from './heldRules';
import './held.css';

const T = messages.held;

export function HoldPrompt({ onHold, onCancel }: { onHold: (label: string) => void; onCancel: () => void }) {
  const [text, setText] = useState('');
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  return (
    <div className="held-overlay" role="dialog" aria-label={T.labelPrompt} data-testid="hold-prompt">
      <form
        className="held-card"
        onSubmit={(e) => {
          e.preventDefault();
          onHold(text);
        }}
      >
        <label className="held-title" htmlFor="held-label">
          <PauseCircle size={16} aria-hidden="true" /> {T.labelPrompt}
        </label>
        <input
          id="held-label"
          ref={input}
          className="held-input"
          data-testid="hold-label"
          value={text}
          maxLength={HELD_LABEL_MAX}
          placeholder={T.labelPlaceholder}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              e.preventDefault();
              onCancel();
            }
          }}
        />
        <div className="held-actions">
          <button type="button" className="btn btn-quiet" onClick={onCancel}>
            {T.cancel}
          </button>
          <button type="submit" className="btn" data-testid="hold-confirm">
            {T.holdConfirm}
          </button>
        </div>
      </form>
    </div>
  );
}

export interface HeldListProps {
  carts: readonly HeldCart[];
  now: Date;
  /** Carts held longer than this are flagged. */
  maxAgeHours: number;
  onRecall: (cart: HeldCart) => void;
  onClose: () => void;
}

export function HeldList({ carts, now, maxAgeHours, onRecall, onClose }: HeldListProps) {
  const [at, setAt] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => box.current?.focus(), []);
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    } else if (e.key === 'ArrowDown') {
      e.preventDefault();
      setAt((i) => Math.min(i + 1, carts.length - 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setAt((i) => Math.max(i - 1, 0));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (carts[at]) onRecall(carts[at]);
    }
  };
  return (
    <div className="held-overlay" role="dialog" aria-label={T.listTitle} data-testid="held-list">
      <div className="held-card held-list-card" tabIndex={-1} ref={box} onKeyDown={onKey}>
        <div className="held-title">
          <Clock size={16} aria-hidden="true" /> {T.listTitle}
        </div>
        {carts.length === 0 ? (
          <p className="held-empty">{T.listEmpty}</p>
        ) : (
          <ul className="held-rows" role="listbox">
            {carts.map((c, i) => {
              const old = isOld(c.heldAtUtc, now, maxAgeHours);
              return (
                <li
                  key={c.id}
                  role="option"
                  aria-selected={i === at}
                  className={`held-row${i === at ? ' held-row-on' : ''}${old ? ' held-row-old' : ''}`}
                  data-testid="held-row"
                  data-old={old ? '1' : undefined}
                  onMouseEnter={() => setAt(i)}
                  onClick={() => onRecall(c)}
                >
                  <span className="held-label">{c.label ?? T.noLabel}</span>
                  <span className="held-lines">{c.lineCount === 1 ? T.oneLine : fill(T.lines, { n: c.lineCount })}</span>
                  <span className="held-total num">{formatMoney(c.totalMinor, c.currencyCode)}</span>
                  <span className="held-age">
                    {fill(T.heldAgo, { age: ageText(c.heldAtUtc, now) })}
                    {old && <span className="held-old"> · {fill(T.old, { limit: limitText(maxAgeHours) })}</span>}
                  </span>
                </li>
              );
            })}
          </ul>
        )}
        <div className="held-hint">{T.listHint}</div>
      </div>
    </div>
  );
}
