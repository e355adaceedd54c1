import { useRef } from 'react';
import { Minus, Plus, Trash2 } from 'lucide-react';
import { fill, messages } from '../../text/messages';
import {
  groupNewestFirst,
  isAtStockCap,
  lineTotalMinor,
  productQtyInCart,
  type BatchMemory,
  type Cart,
  type CartLine,
  type LineChange,
} from '../cart';
import { formatMoney } from '../../text/money';
import { QtyField } from './QtyField';

const T = messages.counter;

export interface CartTableProps {
  cart: Cart;
  remembered: BatchMemory;
  currency: string;
  onChange: (batchId: string, change: LineChange) => void;
  onClear: () => void;
  /** Enter in a quantity field: the quantity stands and the cashier goes on billing. */
  onQtyDone?: () => void;
  /** Batch id → a note on the line (what changed since a held cart was held). */
  lineNotes?: ReadonlyMap<string, string>;
}

function CartRow({ line, cart, remembered, currency, onChange, onQtyDone, lineNotes }: Omit<CartTableProps, 'onClear'> & { line: CartLine }) {
  const note = lineNotes?.get(line.batchId);
  const minus = useRef<HTMLButtonElement>(null);
  const plus = useRef<HTMLButtonElement>(null);
  // Set on press, before the field loses focus, for webviews that do not focus buttons on click.
  const pressingStep = useRef(false);
  const atCap = isAtStockCap(cart, remembered, line);
  const capText = atCap ? fill(T.stockCap, { n: productQtyInCart(cart, line.productId) }) : undefined;
  const press = () => {
    pressingStep.current = true;
    setTimeout(() => (pressingStep.current = false), 0);
  };
  return (
    <div className="cart-row" role="row" data-testid="cart-row" data-batch={line.batchId}>
      <div className="cart-product" role="cell">
        <div className="cart-name" title={line.productName}>
          {line.productName}
        </div>
        <div className="cart-batch mono">{line.batchNo}</div>
        {note !== undefined && (
          <div className="cart-note" data-testid="cart-note">
            {note}
          </div>
        )}
      </div>
      <div className="cart-price num" role="cell">
        {formatMoney(line.unitPriceMinor, currency)}
      </div>
      <div className="cart-qty" role="cell">
        <button
          ref={minus}
          type="button"
          className="step-btn"
          aria-label="−"
          onMouseDown={press}
          onClick={() => onChange(line.batchId, { step: -1 })}
        >
          {productQtyInCart(cart, line.productId) === 1 ? <Trash2 size={13} aria-hidden="true" /> : <Minus size={14} aria-hidden="true" />}
        </button>
        <QtyField
          qty={line.qty}
          onCommit={(qty) => onChange(line.batchId, { value: qty })}
          onRemove={() => onChange(line.batchId, { value: 0 })}
          onDone={onQtyDone}
          leavingForStepButton={(next) => pressingStep.current || next === minus.current || next === plus.current}
        />
        <span className="step-wrap" title={capText}>
          <button
            ref={plus}
            type="button"
            className="step-btn"
            aria-label="+"
            title={capText}
            disabled={atCap}
            onMouseDown={press}
            onClick={() => onChange(line.batchId, { step: 1 })}
          >
            <Plus size={14} aria-hidden="true" />
          </button>
        </span>
      </div>
      <div className="cart-total num" role="cell">
        {formatMoney(lineTotalMinor(line.qty, line.unitPriceMinor), currency)}
      </div>
    </div>
  );
}

export function CartTable({ cart, remembered, currency, onChange, onClear, onQtyDone, lineNotes }: CartTableProps) {
  if (cart.length === 0) {
    return (
      <div className="cart-empty" data-testid="cart-empty">
        <div className="cart-empty-art" aria-hidden="true">
          <svg width="56" height="56" viewBox="0 0 56 56" fill="none">
            <rect x="10" y="8" width="36" height="42" rx="6" fill="#F0F0F8" stroke="#34367A" strokeOpacity=".35" strokeWidth="1.5" />
            <path d="M18 20h20M18 27h20M18 34h12" stroke="#34367A" strokeOpacity=".45" strokeWidth="2" strokeLinecap="round" />
            <circle cx="40" cy="40" r="9" fill="#ED9A1A" />
            <path d="M40 36v8M36 40h8" stroke="#fff" strokeWidth="2" strokeLinecap="round" />
          </svg>
        </div>
        <div className="cart-empty-title">{T.emptyCart}</div>
        <div className="cart-empty-hint">
          Press <span className="kbd">/</span> {T.emptyCartHint}
        </div>
      </div>
    );
  }
  return (
    <div className="cart">
      <div className="cart-table" role="table" data-testid="cart">
        <div className="cart-head" role="row">
          <div role="columnheader">{T.productCol}</div>
          <div role="columnheader" className="cart-price">{T.priceCol}</div>
          <div role="columnheader" className="cart-qty-head">{T.qtyCol}</div>
          <div role="columnheader" className="cart-total">{T.totalCol}</div>
        </div>
        {groupNewestFirst(cart).map((line) => (
          <CartRow key={line.batchId} line={line} cart={cart} remembered={remembered} currency={currency} onChange={onChange} onQtyDone={onQtyDone} lineNotes={lineNotes} />
        ))}
      </div>
      <button type="button" className="link-btn cart-clear" onClick={onClear} data-testid="clear-cart">
        {T.clearCart}
      </button>
    </div>
  );
}
