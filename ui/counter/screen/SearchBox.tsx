import { useSyncExternalStore, type FocusEvent, type KeyboardEvent, type RefObject } from 'react';
import { LoaderCircle, Search, X } from 'lucide-react';
import { fill, messages } from '../../text/messages';
import { formatMoney } from '../../text/money';
import type { ProductMatch, ProductSearchDriver, ProductSearchState } from '../search';
import { ExpiryBadge } from './ExpiryBadge';

const T = messages.counter;

export interface SearchBoxProps {
  search: ProductSearchState;
  inputRef: RefObject<HTMLInputElement | null>;
  onText: (text: string) => void;
  onKeyDown: (e: KeyboardEvent<HTMLInputElement>) => void;
  onFocus: (e: FocusEvent<HTMLInputElement>) => void;
  onBlur: (e: FocusEvent<HTMLInputElement>) => void;
  onClear: () => void;
  onChoose: (match: ProductMatch) => void;
  /** A scanned code that found no product with stock. */
  missingCode?: string | null;
  now?: number;
}

export function SearchBox({ search, inputRef, onText, onKeyDown, onFocus, onBlur, onClear, onChoose, missingCode = null, now }: SearchBoxProps) {
  const showDropdown = search.open && search.results.length > 0;
  return (
    <div className="search">
      <div className={`search-field${showDropdown ? ' is-open' : ''}`}>
        <Search className="search-icon" size={18} aria-hidden="true" />
        <input
          ref={inputRef}
          className="search-input"
          type="text"
          role="combobox"
          aria-expanded={showDropdown}
          aria-controls="product-dropdown"
          aria-autocomplete="list"
          autoComplete="off"
          spellCheck={false}
          placeholder={T.searchPlaceholder}
          value={search.text}
          onChange={(e) => onText(e.target.value)}
          onKeyDown={onKeyDown}
          onFocus={onFocus}
          onBlur={onBlur}
          data-testid="search-input"
        />
        {search.busy ? (
          <LoaderCircle className="search-busy spin" size={16} aria-hidden="true" data-testid="search-busy" />
        ) : (
          search.text !== '' && (
            <button
              type="button"
              className="search-clear"
              aria-label={messages.root.clearSearch}
              tabIndex={-1}
              onMouseDown={(e) => {
                // Pressed, not clicked: the box keeps the focus.
                e.preventDefault();
                onClear();
              }}
              data-testid="search-clear"
            >
              <X size={14} aria-hidden="true" />
              <span className="visually-hidden">✕</span>
            </button>
          )
        )}
      </div>
      {missingCode !== null && (
        <div className="search-missing" role="alert" data-testid="scan-missing">
          {fill(T.scanMissing, { code: missingCode })}
        </div>
      )}
      {showDropdown && (
        <div className="dropdown" id="product-dropdown" data-testid="dropdown">
          <div className="dropdown-head">
            <span className="dropdown-title">{T.dropdownProducts}</span>
            <span className="dropdown-hint">
              <span className="kbd">↑↓</span> {T.dropdownNav}
              <span className="kbd">↵</span> {T.dropdownAdd}
            </span>
          </div>
          <ul className="dropdown-list" role="listbox">
            {search.results.map((p, i) => {
              const first = p.batches[0];
              const inStock = first !== undefined;
              const highlighted = i === search.highlight;
              return (
                <li
                  key={p.id}
                  role="option"
                  aria-selected={highlighted}
                  aria-disabled={!inStock}
                  className={`dropdown-row${highlighted && inStock ? ' is-highlighted' : ''}${inStock ? '' : ' is-out'}`}
                  onMouseDown={(e) => {
                    e.preventDefault();
                    if (inStock) onChoose(p);
                  }}
                  data-testid="dropdown-row"
                >
                  <div className="dropdown-product">
                    <div className="dropdown-name">{p.name}</div>
                    {p.salt && <div className="dropdown-salt">{p.salt}</div>}
                  </div>
                  {inStock ? (
                    <div className="dropdown-stock">
                      <span className="dropdown-price num">{formatMoney(first.sale_price_minor, first.currency_code)}</span>
                      <span className="dropdown-qty">
                        <span className="num">{first.qty_remaining}</span> {T.inStock}
                      </span>
                      <ExpiryBadge batch={first} now={now} />
                    </div>
                  ) : (
                    <span className="out-badge">{T.outOfStock}</span>
                  )}
                </li>
              );
            })}
          </ul>
        </div>
      )}
    </div>
  );
}

export interface LiveSearchBoxProps extends Omit<SearchBoxProps, 'search'> {
  driver: ProductSearchDriver;
  /** Calls the listener after every change of the driver's state; answers the unsubscribe. */
  subscribe: (listener: () => void) => () => void;
}

/** The search box drawn from the driver's state, again on each change of it alone. */
export function LiveSearchBox({ driver, subscribe, ...box }: LiveSearchBoxProps) {
  const search = useSyncExternalStore(subscribe, () => driver.state);
  return <SearchBox search={search} {...box} />;
}
