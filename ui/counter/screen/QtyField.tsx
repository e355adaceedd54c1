import { useEffect, useRef, useState } from 'react';
import { fill, messages } from '../../text/messages';
import { parseQtyText } from '../cart';
import { QTY_FIELD_MAX, qtyTextTooLarge } from '../limits';

export interface QtyFieldProps {
  qty: number;
  /** A typed quantity that applies now (the cart follows the typing after a short pause). */
  onCommit: (qty: number) => void;
  /** The field was left at 0: the line goes. */
  onRemove: () => void;
  /** Whether focus is leaving for this line's own "−" or "+" button. */
  leavingForStepButton: (next: EventTarget | null) => boolean;
  /** Enter pressed: where the focus goes next; without it the field just lets go. */
  onDone?: () => void;
}

const digitsOf = (text: string) => text.replace(/\D/g, '');

/**
 * Typed digits apply once the keys pause this long (or on Enter or leaving). Every apply
 * rebuilds the cart and repaints the panel; done per key, it slows the webview's handing
 * over of the next key so much that a scanner's burst looks like typing.
 */
export const QTY_APPLY_DELAY_MS = 400;

/** The quantity of one cart line, editable by typing. */
export function QtyField({ qty, onCommit, onRemove, leavingForStepButton, onDone }: QtyFieldProps) {
  const [edit, setEdit] = useState<string | null>(null);
  const editRef = useRef<string | null>(null);
  const justFocused = useRef(false);
  const applyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancelApply = () => {
    if (applyTimer.current !== null) clearTimeout(applyTimer.current);
    applyTimer.current = null;
  };
  useEffect(() => cancelApply, []);

  const setEditText = (text: string | null) => {
    editRef.current = text;
    setEdit(text);
  };

  const tooLarge = edit !== null && qtyTextTooLarge(edit);
  return (
    <>
      <input
        className="qty-field num"
        type="text"
        inputMode="numeric"
        aria-label={messages.counter.qtyAria}
        aria-invalid={tooLarge || undefined}
        data-ceiling="count"
        value={edit ?? String(qty)}
        onFocus={(e) => {
          setEditText(String(qty));
          justFocused.current = true;
          e.currentTarget.select();
        }}
        onMouseUp={(e) => {
          // The click that focused the field would otherwise undo the selection.
          if (justFocused.current) e.preventDefault();
          justFocused.current = false;
        }}
        onChange={(e) => {
          const digits = digitsOf(e.target.value);
          setEditText(digits);
          // More than a line takes is refused in view; the cart keeps its last good quantity.
          cancelApply();
          if (qtyTextTooLarge(digits)) return;
          const parsed = parseQtyText(digits);
          if (parsed.kind !== 'commit') return;
          applyTimer.current = setTimeout(() => {
            applyTimer.current = null;
            onCommit(parsed.qty);
          }, QTY_APPLY_DELAY_MS);
        }}
        onBlur={(e) => {
          cancelApply();
          const text = digitsOf(editRef.current ?? String(qty));
          setEditText(null);
          justFocused.current = false;
          if (qtyTextTooLarge(text)) return;
          const parsed = parseQtyText(text);
          if (parsed.kind === 'remove') {
            if (!leavingForStepButton(e.relatedTarget)) onRemove();
          } else if (parsed.kind === 'commit') {
            onCommit(parsed.qty);
          }
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            if (onDone) onDone();
            else e.currentTarget.blur();
          }
        }}
      />
      {tooLarge && (
        <span className="qty-refused" role="alert" data-testid="qty-refused">
          {fill(messages.counter.qtyTooLarge, { max: QTY_FIELD_MAX.toLocaleString('en-US') })}
        </span>
      )}
    </>
  );
}
