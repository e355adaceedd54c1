import { useRef } from 'react';
import { Search, UserRound } from 'lucide-react';
import { messages } from '../../text/messages';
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
}: CustomerPickerProps) {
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
              data-testid="customer-search"
            />
          </div>
          {open && list.length > 0 && (
            <ul className="picker-list" role="listbox" data-testid="customer-list">
              {list.map((c) => (
                <li
                  key={c.id}
                  role="option"
                  aria-selected={false}
                  className="picker-row"
                  onMouseDown={(e) => {
                    e.preventDefault();
                    cancelClose();
                    onChoose(c);
                  }}
                >
                  <span className="picker-name">{c.name}</span>
                  {c.phone && <span className="picker-phone num">{c.phone}</span>}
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
