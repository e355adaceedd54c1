import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { CircleCheck, CloudOff, LoaderCircle, RefreshCw, TriangleAlert } from 'lucide-react';
import { fill, messages } from '../../frame/messages';
import { SyncIndicator } from '../../frame/SyncIndicator';
import { ReviewPanel } from '../../outbox/ReviewPanel';
import type { RejectedBill } from '../../outbox/review';
import {
  addProduct,
  changeDue,
  changeLine,
  computeTotals,
  parseMoneyText,
  shortfallMinor,
  type LineChange,
  type PaymentMethod,
} from '../cart';
import {
  amountTooLargeText,
  checkout as runCheckoutAction,
  checkoutGate,
  refusedMoneyFields,
  initialCounterState,
  type CheckoutOutcome,
  type CounterState,
  type LastSale,
} from '../checkout';
import {
  CustomerSearchDriver,
  isScanCharacter,
  ProductSearchDriver,
  ScanDetector,
  searchCustomers as storeSearchCustomers,
  searchProducts as storeSearchProducts,
  type CustomerMatch,
  type ProductMatch,
  type ProductSearchState,
  type TimerApi,
} from '../search';
import { useHeld } from '../held/useHeld';
import { CartTable } from './CartTable';
import { PaymentPanel } from './PaymentPanel';
import { SearchBox } from './SearchBox';
import './counter.css';

const T = messages.counter;

/** The screen's own fields; the rest of the checkout state comes from the root. */
type Fields = Pick<
  CounterState,
  | 'cart'
  | 'remembered'
  | 'discountText'
  | 'receivedText'
  | 'method'
  | 'customerNameText'
  | 'remarkText'
  | 'remarkOpen'
  | 'chosenCustomer'
  | 'customerSearchText'
  | 'customerList'
  | 'message'
  | 'saving'
>;

const FIELD_KEYS: readonly (keyof Fields)[] = [
  'cart', 'remembered', 'discountText', 'receivedText', 'method', 'customerNameText', 'remarkText',
  'remarkOpen', 'chosenCustomer', 'customerSearchText', 'customerList', 'message', 'saving',
];

function initialFields(): Fields {
  const s = initialCounterState();
  const out = {} as Record<string, unknown>;
  for (const k of FIELD_KEYS) out[k] = s[k];
  return out as Fields;
}

/** Where the screen's searches and checkout go; the store and the real rules by default. */
export interface CounterDeps {
  searchProducts?: (text: string) => Promise<ProductMatch[]>;
  searchCustomers?: (text: string) => Promise<CustomerMatch[]>;
  checkout?: (state: CounterState) => Promise<CheckoutOutcome>;
  timers?: TimerApi;
  /** The clock of the scanner detector and the expiry badges. */
  now?: () => number;
  /** Sounded when a scanned code finds no product. */
  missingTone?: () => void;
}

export interface CounterScreenProps {
  loaded: boolean;
  online: boolean;
  /** The shop bills in the back office's own counter. */
  webCounter: boolean;
  currency: string;
  role: string;
  autoPrint: boolean;
  onAutoPrintChange: (on: boolean) => void;
  pendingCount: number;
  /** Sound a tone when a scan finds nothing (the shop turns it on). */
  scanSound?: boolean;
  syncing: boolean;
  syncError: string | null;
  uploadedCount: number | null;
  onSyncNow: () => void;
  navError: string | null;
  rejected: readonly RejectedBill[];
  onTryAgain: (billId: string) => void;
  lastSale: LastSale | null;
  /** A checkout ended; the root applies its effects (receipt, print, silent pass) and the pending count. */
  onCheckout: (outcome: CheckoutOutcome) => void;
  /** The signed-in user, whose carts F10 holds and F11 lists. */
  userId?: string | null;
  deps?: CounterDeps;
}

/** Puts back what a field held, through the input event its owner listens to. */
function restoreField(el: HTMLInputElement | HTMLTextAreaElement, value: string): void {
  if (el.value === value) return;
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value')?.set?.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
}

/** A short tone when a scan finds nothing; a counter without sound stays silent. */
function missingScanTone(): void {
  try {
    const Ctx = (window as unknown as { AudioContext?: typeof AudioContext }).AudioContext;
    if (!Ctx) return;
    const ctx = new Ctx();
    const osc = ctx.createOscillator();
    osc.frequency.value = 440;
    osc.connect(ctx.destination);
    osc.start();
    osc.stop(ctx.currentTime + 0.15);
    osc.onended = () => void ctx.close();
  } catch {
    /* no audio device */
  }
}

function isTextField(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) {
    return !['button', 'checkbox', 'radio', 'range', 'color', 'file', 'submit', 'reset', 'image', 'hidden'].includes(el.type);
  }
  return el instanceof HTMLElement && el.isContentEditable;
}

export function CounterScreen(props: CounterScreenProps) {
  const deps = props.deps ?? {};
  const [fields, setFields] = useState<Fields>(initialFields);
  const [search, setSearch] = useState<ProductSearchState>({
    text: '',
    results: [],
    open: false,
    highlight: 0,
    busy: false,
    seq: 0,
  });
  const [pickerOpen, setPickerOpen] = useState(false);
  const [customerSearching, setCustomerSearching] = useState(false);
  const [customerSearchFailure, setCustomerSearchFailure] = useState<string | null>(null);
  const [missingCode, setMissingCode] = useState<string | null>(null);
  const searchInput = useRef<HTMLInputElement>(null);
  const counterRoot = useRef<HTMLDivElement>(null);
  const saving = useRef(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const [driver] = useState(
    () =>
      new ProductSearchDriver({
        search: deps.searchProducts ?? ((t) => storeSearchProducts(t)),
        timers: deps.timers,
        onChange: setSearch,
      }),
  );
  const [scanner] = useState(() => new ScanDetector(deps.now));
  const [customerDriver] = useState(
    () =>
      new CustomerSearchDriver(
        (list) => {
          setCustomerSearching(false);
          setCustomerSearchFailure(null);
          setFields((f) => ({ ...f, customerList: list }));
        },
        deps.searchCustomers ?? storeSearchCustomers,
        deps.timers,
        (e) => {
          setCustomerSearching(false);
          setCustomerSearchFailure(fill(T.customerSearchFailed, { error: e instanceof Error ? e.message : String(e) }));
          setFields((f) => ({ ...f, customerList: [] }));
        },
      ),
  );
  useEffect(() => () => customerDriver.dispose(), [customerDriver]);

  // The latest values for handlers that outlive a render (document keys, async saves).
  const latest = useRef({ fields, search, props });
  latest.current = { fields, search, props };

  const focusSearch = useCallback(() => searchInput.current?.focus(), []);

  // The search box has the focus when the screen opens.
  useLayoutEffect(() => {
    if (props.loaded && !props.webCounter) focusSearch();
  }, [props.loaded, props.webCounter, focusSearch]);

  useEffect(() => {
    const { method, chosenCustomer, customerSearchText } = fields;
    if (method === 'udhaar' && chosenCustomer === null) {
      setCustomerSearching(true);
      setCustomerSearchFailure(null);
    }
    customerDriver.update({ text: customerSearchText, method, chosen: chosenCustomer });
  }, [fields.customerSearchText, fields.method, fields.chosenCustomer, customerDriver]);

  const choose = useCallback(
    (match: ProductMatch) => {
      setFields((f) => {
        const r = addProduct(f.cart, f.remembered, match);
        return { ...f, cart: r.cart, remembered: r.memory };
      });
      driver.clear();
      setMissingCode(null);
      focusSearch();
    },
    [driver, focusSearch],
  );

  /** A scanned code, from whichever field the burst landed in: found, it goes to the cart. */
  const takeScan = useCallback(
    (code: string) => {
      driver.setText(code);
      setMissingCode(null);
      focusSearch();
      void driver.scan(code).then((match) => {
        if (match) {
          choose(match);
          return;
        }
        if (latest.current.search.text !== code) return;
        setMissingCode(code);
        // The next scan replaces the code instead of joining it.
        searchInput.current?.select();
        if (latest.current.props.scanSound === true) (latest.current.props.deps?.missingTone ?? missingScanTone)();
      });
    },
    [driver, choose, focusSearch],
  );

  /** Enter in the search box: the highlighted row of the text now in the box. */
  const enterInSearch = useCallback(() => {
    if (driver.resultsCurrent()) {
      const p = driver.highlighted();
      if (p) choose(p);
      return;
    }
    void driver.current().then((p) => {
      if (p) choose(p);
    });
  }, [driver, choose]);

  const checkoutState = useCallback((): CounterState => {
    const { fields: f, search: s, props: p } = latest.current;
    return initialCounterState({
      ...f,
      productSearchText: s.text,
      productResults: s.results,
      dropdownOpen: s.open,
      role: p.role,
      currency: p.currency,
      autoPrint: p.autoPrint,
      online: p.online,
      pendingCount: p.pendingCount,
      lastSale: p.lastSale,
    });
  }, []);

  const runCheckout = useCallback(async () => {
    const state = checkoutState();
    if (saving.current) return;
    const gate = checkoutGate(state);
    if (gate.kind === 'ignore') return;
    if (gate.kind === 'refuse') {
      setFields((f) => ({ ...f, message: gate.message }));
      return;
    }
    saving.current = true;
    setFields((f) => ({ ...f, saving: true, message: null }));
    let outcome: CheckoutOutcome;
    try {
      outcome = await (latest.current.props.deps?.checkout ?? runCheckoutAction)(state);
    } catch (e) {
      outcome = { state, changes: { message: e instanceof Error ? e.message : String(e) }, message: null, effects: [] };
    } finally {
      saving.current = false;
    }
    const patch: Partial<Fields> = { saving: false };
    for (const k of FIELD_KEYS) {
      if (k in outcome.changes) (patch as Record<string, unknown>)[k] = outcome.changes[k];
    }
    setFields((f) => ({ ...f, ...patch }));
    if ('productSearchText' in outcome.changes) driver.clear();
    if (outcome.effects.some((e) => e.kind === 'receipt')) {
      // The next customer's first scan must land in the search box.
      focusSearch();
    }
    latest.current.props.onCheckout(outcome);
  }, [checkoutState, driver, focusSearch]);

  // A scanner types into whatever has the focus. Every key of the page passes the one
  // detector first; a burst's Enter takes its code to the search, and the field the burst
  // landed in gets back what it held before the burst's first character.
  useEffect(() => {
    if (props.webCounter || !props.loaded) return;
    let before: { el: HTMLInputElement | HTMLTextAreaElement; value: string } | null = null;
    const inCounter = (el: Element | null) =>
      el === null || el === document.body || (counterRoot.current?.contains(el) ?? false);
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      const active = document.activeElement;
      if (!inCounter(active)) return;
      const verdict = scanner.key(e.key, latest.current.props.deps?.now?.() ?? e.timeStamp);
      if (verdict.kind === 'key' && verdict.starts) {
        before =
          (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) &&
          active !== searchInput.current &&
          isTextField(active)
            ? { el: active, value: active.value }
            : null;
      }
      if (verdict.kind === 'scan') {
        e.preventDefault();
        e.stopPropagation();
        if (before && before.el === active) restoreField(before.el, before.value);
        before = null;
        takeScan(verdict.code);
        return;
      }
      // Typing with nothing to type into goes to the search box. The character is put there
      // here: moving the focus inside a key press leaves that press without a target in the
      // webview's input handling, which then stops answering.
      if (verdict.kind === 'key' && e.key !== ' ' && e.key !== '/' && isScanCharacter(e.key) && !isTextField(active)) {
        e.preventDefault();
        driver.setText(driver.state.text + e.key);
        setMissingCode(null);
        setTimeout(focusSearch, 0);
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [props.webCounter, props.loaded, scanner, driver, takeScan, focusSearch]);

  // Keyboard of the whole page while the native counter is in use.
  useEffect(() => {
    if (props.webCounter || !props.loaded) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const active = document.activeElement;
      const inText = isTextField(active);
      if (e.key === '/' && !inText) {
        e.preventDefault();
        focusSearch();
        return;
      }
      if (e.key === 'F9') {
        e.preventDefault();
        void runCheckout();
        return;
      }
      const s = latest.current.search;
      if (!s.open || s.results.length === 0) return;
      if (inText && active !== searchInput.current) return;
      if (e.key === 'ArrowDown') {
        e.preventDefault();
        driver.moveHighlight(1);
      } else if (e.key === 'ArrowUp') {
        e.preventDefault();
        driver.moveHighlight(-1);
      } else if (e.key === 'Enter') {
        e.preventDefault();
        const p = driver.highlighted();
        if (p) choose(p);
      } else if (e.key === 'Escape') {
        driver.clear();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [props.webCounter, props.loaded, driver, choose, focusSearch, runCheckout]);

  const onSearchKey = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      driver.clear();
      setMissingCode(null);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      enterInSearch();
    }
  };

  const cancelClose = () => {
    if (closeTimer.current !== null) clearTimeout(closeTimer.current);
    closeTimer.current = null;
  };
  useEffect(() => cancelClose, []);

  const changeCartLine = (batchId: string, change: LineChange) =>
    setFields((f) => ({ ...f, cart: changeLine(f.cart, f.remembered, batchId, change) }));

  const clearCart = () => {
    setFields((f) => ({
      ...f,
      cart: [],
      discountText: '',
      receivedText: '',
      method: 'cash',
      chosenCustomer: null,
      customerSearchText: '',
      customerList: [],
      message: null,
    }));
    focusSearch();
  };

  const held = useHeld({
    enabled: props.loaded && !props.webCounter,
    userId: props.userId ?? null,
    currency: props.currency,
    cart: () => latest.current.fields.cart,
    busy: () => saving.current,
    onHeld: (message) => {
      clearCart();
      setFields((f) => ({ ...f, customerNameText: '', remarkText: '', remarkOpen: false, message }));
    },
    onRecalled: (cart, remembered, message) => setFields((f) => ({ ...f, cart, remembered, message })),
    onMessage: (message) => setFields((f) => ({ ...f, message })),
    refocus: focusSearch,
  });

  const setMethod = (method: PaymentMethod) => {
    setFields((f) => ({ ...f, method, message: null }));
    // A credit sale's next step is its customer; any other method leaves billing to the search.
    if (method !== 'udhaar') focusSearch();
  };

  const totals = computeTotals(fields.cart, parseMoneyText(fields.discountText));
  const receivedMinor = parseMoneyText(fields.receivedText);
  const shortMinor = shortfallMinor(fields.method, receivedMinor, totals.totalMinor);
  const changeMinor = changeDue(receivedMinor, totals.totalMinor);
  const refusedFields = refusedMoneyFields(fields);
  const tooLarge = amountTooLargeText(props.currency);
  const now = deps.now?.();

  const cover = props.webCounter && (
    <div className="web-cover" data-testid="web-cover">
      <div className="web-cover-card">
        {props.online ? <LoaderCircle size={28} className="spin" aria-hidden="true" /> : <CloudOff size={28} aria-hidden="true" />}
        <p>{props.online ? T.webOpening : T.webOffline}</p>
      </div>
    </div>
  );

  if (!props.loaded) return <div className="counter counter-loading" data-testid="counter-loading" />;

  return (
    <div className="counter" data-testid="counter" ref={counterRoot}>
      <main className="counter-main">
        <header className="counter-head">
          <h1 className="counter-title">{T.title}</h1>
          <div className="key-hints">
            <span className="kbd">/</span> {T.hintSearch}
            <span className="kbd">F9</span> {T.hintSave}
            <span className="kbd">F10</span> {messages.held.hintHold}
            <span className="kbd">F11</span> {messages.held.hintHeld}
          </div>
          <div className="counter-head-right">
            <SyncIndicator online={props.online} pendingCount={props.pendingCount} syncing={props.syncing} />
            {props.online && props.pendingCount > 0 && (
              <button
                type="button"
                className="btn btn-quiet"
                disabled={props.syncing}
                onClick={() => {
                  props.onSyncNow();
                  focusSearch();
                }}
                data-testid="sync-now"
              >
                <RefreshCw size={14} className={props.syncing ? 'spin' : undefined} aria-hidden="true" />
                {props.syncing ? T.syncing : T.syncNow}
              </button>
            )}
          </div>
        </header>

        {props.syncError !== null && (
          <div className="banner banner-loss" role="alert" data-testid="sync-error">
            <TriangleAlert size={16} aria-hidden="true" />
            <span>{`${T.syncFailed}: ${props.syncError}`}</span>
          </div>
        )}
        {props.navError !== null && (
          <div className="banner banner-loss" role="alert" data-testid="nav-error">
            <TriangleAlert size={16} aria-hidden="true" />
            <span>{props.navError}</span>
          </div>
        )}
        {props.uploadedCount !== null && (
          <div className="banner banner-profit" role="status" data-testid="uploaded">
            <CircleCheck size={16} aria-hidden="true" />
            <span>{fill(T.billsSynced, { n: props.uploadedCount })}</span>
          </div>
        )}
        <ReviewPanel bills={props.rejected} online={props.online} syncing={props.syncing} onTryAgain={props.onTryAgain} />

        <SearchBox
          search={search}
          inputRef={searchInput}
          onText={(t) => {
            setMissingCode(null);
            driver.setText(t);
          }}
          onKeyDown={onSearchKey}
          onFocus={() => {
            cancelClose();
            driver.setOpen(true);
          }}
          onBlur={() => {
            cancelClose();
            closeTimer.current = setTimeout(() => {
              closeTimer.current = null;
              driver.setOpen(false);
            }, 150);
          }}
          onClear={() => driver.clear()}
          onChoose={choose}
          missingCode={missingCode}
          now={now}
        />

        {held.leftOut.length > 0 && (
          <div className="banner banner-loss held-notes" role="alert" data-testid="held-left-out">
            {held.leftOut.map((t) => (
              <span key={t}>{t}</span>
            ))}
          </div>
        )}
        <CartTable
          lineNotes={held.lineNotes}
          cart={fields.cart}
          remembered={fields.remembered}
          currency={props.currency}
          onChange={changeCartLine}
          onClear={clearCart}
          onQtyDone={focusSearch}
        />
      </main>

      <PaymentPanel
        currency={props.currency}
        cartEmpty={fields.cart.length === 0}
        totals={totals}
        method={fields.method}
        onMethod={setMethod}
        discountText={fields.discountText}
        onDiscount={(t) => setFields((f) => ({ ...f, discountText: t }))}
        receivedText={fields.receivedText}
        onReceived={(t) => setFields((f) => ({ ...f, receivedText: t }))}
        receivedMinor={receivedMinor}
        discountRefused={refusedFields.discount ? tooLarge : null}
        receivedRefused={refusedFields.received ? tooLarge : null}
        shortfallMinor={shortMinor}
        changeMinor={changeMinor}
        customerNameText={fields.customerNameText}
        onCustomerName={(t) => setFields((f) => ({ ...f, customerNameText: t }))}
        remarkOpen={fields.remarkOpen}
        remarkText={fields.remarkText}
        onOpenRemark={() => setFields((f) => ({ ...f, remarkOpen: true }))}
        onRemark={(t) => setFields((f) => ({ ...f, remarkText: t }))}
        picker={{
          chosen: fields.chosenCustomer,
          searchText: fields.customerSearchText,
          list: fields.customerList,
          open: pickerOpen,
          searching: customerSearching,
          failure: customerSearchFailure,
          onSearchText: (t) => setFields((f) => ({ ...f, customerSearchText: t })),
          onOpen: setPickerOpen,
          onChoose: (c) => {
            setFields((f) => ({ ...f, chosenCustomer: c, message: null }));
            setPickerOpen(false);
            focusSearch();
          },
          onRemove: () => {
            setFields((f) => ({ ...f, chosenCustomer: null, customerSearchText: '' }));
            setPickerOpen(true);
          },
        }}
        message={fields.message}
        saving={fields.saving}
        viewer={props.role === 'viewer'}
        onSave={() => void runCheckout()}
        autoPrint={props.autoPrint}
        onAutoPrint={() => props.onAutoPrintChange(!props.autoPrint)}
      />
      {held.dialogs}
      {cover}
    </div>
  );
}
