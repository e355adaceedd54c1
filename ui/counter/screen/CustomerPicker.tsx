import { useRef, useState, type RefObject } from 'react';
import { Search, UserRound } from 'lucide-react';
import { fill, messages } from '../../text/messages';
import { formatMoney } from '../../text/money';
import type { CustomerMatch } from '../search';

const T = messages.counter;

export interface CustomerPickerProps {
  chosen: CustomerMatch | null;
  searchText: string;
  list: CustomerMatch[];
  open: boolean;
  /** The list is still for an older text (a search is waiting or running). */
  searching?: boolean;
  /** Why the last search failed, or null. */
  failure?: string | null;
  onSearchText: (text: string) => void;
  onOpen: (open: boolean) => void;
  onChoose: (customer: CustomerMatch) => void;
  onRemove: () => void;
  /** The shop's currency, for what a customer owes. */
  currency?: string;
  /** The search field, for the credit key to put the cashier there. */
  inputRef?: RefObject<HTMLInputElement | null>;
}

/** "Owes PKR 1,200.00 · limit PKR 5,000.00" under a customer's name. */
export function customerDebtText(c: CustomerMatch, currency: string): string | null {
  const owes = typeof c.owed_minor === 'number' ? fill(T.customerOwes, { amount: formatMoney(c.owed_minor, currency) }) : null;
  const limit =
    c.credit_limit_minor === null ? T.customerNoLimit : fill(T.customerLimit, { amount: formatMoney(c.credit_limit_minor, currency) });
  return owes === null ? limit : `${owes} · ${limit}`;
}

/** The customer of a credit sale. */
export function CustomerPicker({
  chosen,
  searchText,
  list,
  open,
  searching = false,
  failure = null,
  onSearchText,
  onOpen,
  onChoose,
  onRemove,
  currency = 'PKR',
  inputRef,
}: CustomerPickerProps) {
  // A list that comes again with the same customers (a search repeated for the same text)
  // keeps the cashier's place; a different list starts at its top. The place is kept with
  // the list it was chosen in, not reset by an effect after the list shows: an arrow key
  // pressed in between would be undone, and Enter would take the first customer.
  const listKey = list.map((c) => c.id).join('\n');
  const [place, setPlace] = useState({ listKey, at: 0 });
  const highlight = place.listKey === listKey ? Math.min(place.at, Math.max(0, list.length - 1)) : 0;
  const closing = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancelClose = () => {
    if (closing.current !== null) clearTimeout(closing.current);
    closing.current = null;
  };
  return (
    <div className="picker" data-testid="customer-picker">
      {chosen ? (
        <div className="picker-chosen" data-testid="customer-chosen">
          <span className="picker-avatar" aria-hidden="true">
            <UserRound size={16} />
          </span>
          <div className="picker-who">
            <div className="picker-name">{chosen.name}</div>
            {chosen.phone && <div className="picker-phone num">{chosen.phone}</div>}
            <div className="picker-debt num">{customerDebtText(chosen, currency)}</div>
          </div>
          <button type="button" className="link-btn picker-remove" onClick={onRemove}>
            {T.remove}
          </button>
        </div>
      ) : (
        <div className="picker-search">
          <div className="field-with-icon">
            <Search size={16} className="field-icon" aria-hidden="true" />
            <input
              className="field"
              type="text"
              autoComplete="off"
              placeholder={T.customerPlaceholder}
              value={searchText}
              onChange={(e) => {
                onSearchText(e.target.value);
                onOpen(true);
              }}
              onFocus={() => {
                cancelClose();
                onOpen(true);
              }}
              onBlur={() => {
                cancelClose();
                closing.current = setTimeout(() => onOpen(false), 150);
              }}
              onKeyDown={(e) => {
                if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
                  e.preventDefault();
                  onOpen(true);
                  if (list.length > 0) {
                    const step = e.key === 'ArrowDown' ? 1 : -1;
                    setPlace((p) => {
                      const at = p.listKey === listKey ? Math.min(p.at, list.length - 1) : 0;
                      return { listKey, at: (at + step + list.length) % list.length };
                    });
                  }
                } else if (e.key === 'Enter') {
                  e.preventDefault();
                  // A list of an older text is not what the cashier typed for.
                  if (searching || list.length === 0) return;
                  if (list.length === 1 || open) onChoose(list[highlight]);
                } else if (e.key === 'Escape') {
                  onOpen(false);
                }
              }}
              ref={inputRef}
              role="combobox"
              aria-expanded={open && list.length > 0}
              aria-controls="customer-list"
              aria-activedescendant={open && list.length > 0 ? `customer-option-${highlight}` : undefined}
              data-testid="customer-search"
            />
          </div>
          {open && list.length > 0 && (
            <ul className="picker-list" role="listbox" id="customer-list" data-testid="customer-list">
              {list.map((c, i) => (
                <li
                  key={c.id}
                  id={`customer-option-${i}`}
                  role="option"
                  aria-selected={i === highlight}
                  className={`picker-row${i === highlight ? ' is-hl' : ''}`}
                  onMouseDown={(e) => {
                    e.preventDefault();
                    cancelClose();
                    onChoose(c);
                  }}
                >
                  <span className="picker-name">{c.name}</span>
                  {c.phone && <span className="picker-phone num">{c.phone}</span>}
                  <span className="picker-debt num" data-testid="customer-debt">
                    {customerDebtText(c, currency)}
                  </span>
                </li>
              ))}
            </ul>
          )}
          {failure !== null && !searching && (
            <div className="picker-none" role="alert" data-testid="customer-search-failed">
              {failure}
            </div>
          )}
          {open && !searching && failure === null && list.length === 0 && searchText.trim() !== '' && (
            <div className="picker-none" data-testid="customer-none">
              {T.noCustomerFound}
            </div>
          )}
        </div>
      )}
      <div className="picker-note">{T.udhaarNote}</div>
    </div>
  );
}
