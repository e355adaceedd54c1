import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { CircleCheck, CloudOff, LoaderCircle, RefreshCw, TriangleAlert } from 'lucide-react';
import { errorMessage } from '../../host';
import { fill, messages } from '../../text/messages';
import {
  addProduct,
  changeDue,
  changeLine,
  computeTotals,
  moneyTextTooLarge,
  parseMoneyText,
  shortfallMinor,
  type LineChange,
  type PaymentMethod,
} from '../cart';
import { formatMoney } from '../../text/money';
import {
  amountTooLargeText,
  checkout as runCheckoutAction,
  refusedMoneyFields,
  type CheckoutInput,
  type CheckoutOutcome,
  type LastSale,
} from '../checkout';
import { COUNTER_KEYS, counterKeyAction, type CounterKeyAction } from '../keys';
import { checkDiscount, DEFAULT_DISCOUNT_CONFIRM_PERCENT, mayChangeShopLimits, qtyTextTooLarge } from '../limits';
import { syncFailureText } from '../syncFailure';
import type { BatchMemory, CartLine } from '../cart';
import {
  CustomerSearchDriver,
  isScanCharacter,
  ProductSearchDriver,
  ScanDetector,
  SCAN_MIN_LENGTH,
  searchCustomers as storeSearchCustomers,
  searchProducts as storeSearchProducts,
  type CustomerMatch,
  type KeyRun,
  type ProductMatch,
  type TimerApi,
} from '../search';
import { useHeld } from '../held/useHeld';
import { CartTable } from './CartTable';
import { PaymentPanel } from './PaymentPanel';
import { LiveSearchBox } from './SearchBox';
import './counter.css';

const T = messages.counter;

const KEY_LABELS: Record<CounterKeyAction['kind'], string | null> = {
  received: T.hintReceived,
  discount: T.hintDiscount,
  method: null, // shown on each method's button
  reprint: T.hintReprint,
  save: T.hintSave,
  clear: T.hintClear,
};
const KEY_HINTS: [string, string][] = Object.entries(COUNTER_KEYS).flatMap(([key, a]) => {
  const label = KEY_LABELS[a.kind];
  return label === null ? [] : [[key, label] as [string, string]];
});

/** The screen's own fields; the shop, role and connection come from the root. */
interface Fields {
  cart: readonly CartLine[];
  remembered: BatchMemory;
  discountText: string;
  receivedText: string;
  method: PaymentMethod;
  customerNameText: string;
  remarkText: string;
  remarkOpen: boolean;
  chosenCustomer: CustomerMatch | null;
  customerSearchText: string;
  customerList: CustomerMatch[];
  message: string | null;
  saving: boolean;
  /** The discount text the cashier confirmed beyond the shop's share. */
  confirmedDiscountText: string | null;
}

function initialFields(): Fields {
  return {
    cart: [],
    remembered: new Map(),
    discountText: '',
    receivedText: '',
    method: 'cash',
    customerNameText: '',
    remarkText: '',
    remarkOpen: false,
    chosenCustomer: null,
    customerSearchText: '',
    customerList: [],
    message: null,
    saving: false,
    confirmedDiscountText: null,
  };
}

/** What a saved sale puts back to its start value; the batch lists seen stay for the receipt. */
const CLEARED_AFTER_SALE = [
  'cart', 'discountText', 'receivedText', 'method', 'customerNameText', 'remarkText', 'remarkOpen',
  'chosenCustomer', 'customerSearchText', 'customerList', 'message', 'confirmedDiscountText',
] as const satisfies readonly (keyof Fields)[];

/** What clearing the bill puts back; the walk-in's name and the remark stay for the next try. */
const CLEARED_BY_CLEAR = [
  'cart', 'discountText', 'receivedText', 'method', 'chosenCustomer', 'customerSearchText', 'customerList', 'message',
  'confirmedDiscountText',
] as const satisfies readonly (keyof Fields)[];

function resetFields(f: Fields, keys: readonly (keyof Fields)[]): Fields {
  const start = initialFields();
  const next = { ...f } as Record<string, unknown>;
  for (const k of keys) next[k] = start[k];
  return next as unknown as Fields;
}

/** The strip after a save: the bill's number and the change to hand back. */
interface SavedStrip {
  bill: string;
  changeMinor: number | null;
  totalMinor: number;
}

/** "hh:mm" of a stored UTC time, on this computer's clock. */
function clockTime(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

/** Where the screen's searches and checkout go; the store and the real rules by default. */
export interface CounterDeps {
  searchProducts?: (text: string) => Promise<ProductMatch[]>;
  searchCustomers?: (text: string) => Promise<CustomerMatch[]>;
  checkout?: (input: CheckoutInput) => Promise<CheckoutOutcome>;
  timers?: TimerApi;
  /** The clock of the scanner detector and the expiry badges. */
  now?: () => number;
  /** Sounded when a scanned code finds no product. */
  missingTone?: () => void;
}

/** What the signed-in root places in the counter: the sync pill and the bills to review. */
export interface SyncSlot {
  indicator: ReactNode;
  review: ReactNode;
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
  /** Sound a tone when a scan finds nothing (the shop may turn it off). */
  scanSound?: boolean;
  onScanSoundChange?: (on: boolean) => void;
  /** The share of the subtotal (whole percent) beyond which a discount is confirmed. */
  discountConfirmPercent?: number;
  /** Sets the share on this counter; the screen offers it only to a role that may. */
  onDiscountConfirmPercentChange?: (percent: number) => void;
  /** Held bills older than this many hours are flagged. */
  heldMaxAgeHours?: number;
  onHeldMaxAgeHoursChange?: (hours: number) => void;
  syncing: boolean;
  syncError: string | null;
  uploadedCount: number | null;
  onSyncNow: () => void;
  navError: string | null;
  syncSlot?: SyncSlot;
  lastSale: LastSale | null;
  /** The last sale was read from the store at start, not saved on this screen. */
  lastSaleRestored?: boolean;
  /** Print the last receipt again. */
  onReprint?: () => void;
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

/** One word holding a digit: what a barcode looks like, not a name being searched. */
function looksLikeCode(text: string): boolean {
  return /^\S+$/.test(text) && /\d/.test(text);
}

/** A number field (`data-ceiling`: "count" or "money") holding more than any sale: a code landed there. */
function pastCeiling(el: Element | null): boolean {
  if (!(el instanceof HTMLInputElement)) return false;
  const ceiling = el.dataset.ceiling;
  return (ceiling === 'count' && qtyTextTooLarge(el.value)) || (ceiling === 'money' && moneyTextTooLarge(el.value));
}

/**
 * Keys that landed in a number field: they begin where the field was last wholly selected
 * (a new entry replacing the old), else after their last long pause (an amount typed by
 * hand just before), else with the first of them.
 */
function freshEntry(
  run: KeyRun,
  before: readonly ({ el: Element; value: string; wholeSelected: boolean } | null)[],
  field: Element | null,
): { code: string; from: number } {
  const chars = [...run.code];
  let start = run.afterPause;
  for (let at = run.from + chars.length - SCAN_MIN_LENGTH; at >= run.from; at -= 1) {
    const held = before[at];
    if (held && held.el === field && held.value !== '' && held.wholeSelected) {
      start = at;
      break;
    }
  }
  return { code: chars.slice(start - run.from).join(''), from: start };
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
  const [pickerOpen, setPickerOpen] = useState(false);
  const [customerSearching, setCustomerSearching] = useState(false);
  const [customerSearchFailure, setCustomerSearchFailure] = useState<string | null>(null);
  const [missingCode, setMissingCode] = useState<string | null>(null);
  const [savedStrip, setSavedStrip] = useState<SavedStrip | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);
  const [, setFocusTick] = useState(0);
  // Where the focus goes once the next render has put the field on screen.
  const pendingFocus = useRef<string | null>(null);
  const customerInput = useRef<HTMLInputElement>(null);
  const searchInput = useRef<HTMLInputElement>(null);
  const counterRoot = useRef<HTMLDivElement>(null);
  const saving = useRef(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Only the search box follows the search: an answer to a query redraws the box and its
  // list, not the cart and the payment panel.
  const [searchListeners] = useState(() => new Set<() => void>());
  const [driver] = useState(
    () =>
      new ProductSearchDriver({
        search: deps.searchProducts ?? ((t) => storeSearchProducts(t)),
        timers: deps.timers,
        onChange: () => searchListeners.forEach((listener) => listener()),
      }),
  );
  const subscribeSearch = useCallback(
    (listener: () => void) => {
      searchListeners.add(listener);
      return () => void searchListeners.delete(listener);
    },
    [searchListeners],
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
          setCustomerSearchFailure(fill(T.customerSearchFailed, { error: errorMessage(e) }));
          setFields((f) => ({ ...f, customerList: [] }));
        },
      ),
  );
  useEffect(() => () => customerDriver.dispose(), [customerDriver]);

  // The latest values for handlers that outlive a render (document keys, async saves).
  const latest = useRef({ fields, props });
  latest.current = { fields, props };

  const focusSearch = useCallback(() => searchInput.current?.focus(), []);

  // The search box has the focus when the screen opens.
  useLayoutEffect(() => {
    if (props.loaded && !props.webCounter) focusSearch();
  }, [props.loaded, props.webCounter, focusSearch]);

  const { method, chosenCustomer, customerSearchText } = fields;
  useEffect(() => {
    if (method === 'udhaar' && chosenCustomer === null) {
      setCustomerSearching(true);
      setCustomerSearchFailure(null);
    }
    customerDriver.update({ text: customerSearchText, method, chosen: chosenCustomer });
  }, [customerSearchText, method, chosenCustomer, customerDriver]);

  const choose = useCallback(
    (match: ProductMatch) => {
      setFields((f) => {
        const r = addProduct(f.cart, f.remembered, match);
        return { ...f, cart: r.cart, remembered: r.memory };
      });
      driver.clear();
      setMissingCode(null);
      // The next customer's first item: the last bill's strip has been read.
      setSavedStrip(null);
      setConfirmClear(false);
      focusSearch();
    },
    [driver, focusSearch],
  );

  /** A code that found no product: said on screen and sounded, and selected so the next scan replaces it. */
  const reportMissing = useCallback((code: string) => {
    // The driver's own text, not the last render's: a render may still be on its way.
    if (driver.state.text !== code) return;
    setMissingCode(code);
    searchInput.current?.select();
    if (latest.current.props.scanSound !== false) (latest.current.props.deps?.missingTone ?? missingScanTone)();
  }, [driver]);

  /** A scanned code, from whichever field the burst landed in: found, it goes to the cart. */
  const takeScan = useCallback(
    (code: string) => {
      driver.setText(code);
      setMissingCode(null);
      focusSearch();
      void driver.scan(code).then((match) => {
        if (match) choose(match);
        else reportMissing(code);
      });
    },
    [driver, choose, focusSearch, reportMissing],
  );

  /**
   * Enter in the search box: the highlighted row of the text now in the box. A code that
   * finds nothing says so, as a scan does: a burst the page was too busy to take for one,
   * or a code keyed in by hand, is never dropped without a word.
   */
  const enterInSearch = useCallback(() => {
    const text = driver.state.text;
    const take = (p: ProductMatch | null) => {
      if (p) choose(p);
      else if (driver.state.results.length === 0 && looksLikeCode(text)) reportMissing(text);
    };
    if (driver.resultsCurrent()) take(driver.highlighted());
    else void driver.current().then(take);
  }, [driver, choose, reportMissing]);

  const checkoutInput = useCallback((): CheckoutInput => {
    const { fields: f, props: p } = latest.current;
    return {
      cart: f.cart,
      remembered: f.remembered,
      payment: {
        method: f.method,
        discountText: f.discountText,
        receivedText: f.receivedText,
        customerNameText: f.customerNameText,
        remarkText: f.remarkText,
      },
      customer: f.chosenCustomer,
      role: p.role,
      currency: p.currency,
      autoPrint: p.autoPrint,
      online: p.online,
      discountConfirmPercent: p.discountConfirmPercent ?? DEFAULT_DISCOUNT_CONFIRM_PERCENT,
      confirmedDiscountText: f.confirmedDiscountText,
      userId: p.userId ?? null,
    };
  }, []);

  const runCheckout = useCallback(async () => {
    if (saving.current) return;
    const input = checkoutInput();
    saving.current = true;
    setFields((f) => ({ ...f, saving: true }));
    let outcome: CheckoutOutcome;
    try {
      outcome = await (latest.current.props.deps?.checkout ?? runCheckoutAction)(input);
    } catch (e) {
      outcome = { kind: 'refused', message: errorMessage(e), effects: [] };
    } finally {
      saving.current = false;
    }
    if (outcome.kind === 'ignored') {
      setFields((f) => ({ ...f, saving: false }));
      return;
    }
    if (outcome.kind === 'refused') {
      setFields((f) => ({ ...f, saving: false, message: outcome.message }));
      latest.current.props.onCheckout(outcome);
      return;
    }
    const { bill } = outcome.sale.saved;
    setFields((f) => ({ ...resetFields(f, CLEARED_AFTER_SALE), saving: false, message: outcome.message }));
    setSavedStrip({ bill: bill.provisional_no, changeMinor: bill.change_minor, totalMinor: bill.total_minor });
    setConfirmClear(false);
    driver.clear();
    // The next customer's first scan must land in the search box.
    focusSearch();
    latest.current.props.onCheckout(outcome);
  }, [checkoutInput, driver, focusSearch]);

  // A scanner types into whatever has the focus. Every key of the page passes the one
  // detector first; a burst's Enter takes its code to the search, and the field the burst
  // landed in gets back what it held before the burst's first character. Listeners go on
  // in the commit that draws the screen: a key pressed as soon as it shows is not lost.
  useLayoutEffect(() => {
    if (props.webCounter || !props.loaded) return;
    // What the focused field held before each buffered key: a scan puts back the value from
    // before its first character, wherever in the buffer that was.
    let before: ({ el: HTMLInputElement | HTMLTextAreaElement; value: string; wholeSelected: boolean } | null)[] = [];
    const inCounter = (el: Element | null) =>
      el === null || el === document.body || (counterRoot.current?.contains(el) ?? false);
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      const active = document.activeElement;
      if (!inCounter(active)) return;
      const verdict = scanner.key(e.key, latest.current.props.deps?.now?.() ?? e.timeStamp);
      if (verdict.kind === 'key' && verdict.index !== null) {
        if (verdict.index === 0) before = [];
        before[verdict.index] =
          (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) && isTextField(active)
            ? {
                el: active,
                value: active.value,
                wholeSelected: active.selectionStart === 0 && active.selectionEnd === active.value.length,
              }
            : null;
      }
      // Keys too slow on average for a scanner still are a code when they made a number past
      // any sale: a busy webview hands a burst over at a hand's pace.
      const scanned =
        verdict.kind === 'scan'
          ? verdict
          : verdict.kind === 'enter' && verdict.run && pastCeiling(active)
            ? freshEntry(verdict.run, before, active)
            : null;
      if (scanned !== null) {
        const held = before[scanned.from] ?? null;
        before = [];
        const box = searchInput.current;
        if (active === box && held?.el === box && held.value !== '' && !held.wholeSelected) {
          // Fast keys that went on from text typed into the box by hand are typing: the
          // box's own Enter takes its whole text.
          return;
        }
        e.preventDefault();
        e.stopPropagation();
        if (held && held.el === active && held.el !== box) restoreField(held.el, held.value);
        takeScan(scanned.code);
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
    // A scanner cannot press the mouse: keys before a press are never part of a burst after
    // it, even when the press came within the stall a busy machine may put inside a burst.
    const onPress = () => {
      scanner.reset();
      before = [];
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('mousedown', onPress, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('mousedown', onPress, true);
    };
  }, [props.webCounter, props.loaded, scanner, driver, takeScan, focusSearch]);

  const keyAction = useRef<(action: CounterKeyAction) => void>(() => undefined);

  // Keyboard of the whole page while the native counter is in use.
  useLayoutEffect(() => {
    if (props.webCounter || !props.loaded) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const active = document.activeElement;
      const inText = isTextField(active);
      const action = counterKeyAction(e);
      if (action !== null) {
        // The webview's own meaning of a function key (caret browsing, reload…) never applies here.
        e.preventDefault();
        keyAction.current(action);
        return;
      }
      if (e.key === '/' && !inText) {
        e.preventDefault();
        focusSearch();
        return;
      }
      const s = driver.state;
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
  }, [props.webCounter, props.loaded, driver, choose, focusSearch]);

  // A field a key asked for is focused once it is on screen.
  useEffect(() => {
    const id = pendingFocus.current;
    if (id === null) return;
    pendingFocus.current = null;
    const el = counterRoot.current?.querySelector<HTMLElement>(`[data-testid=${id}]`);
    if (!el) return;
    el.focus();
    if (el instanceof HTMLInputElement) el.select();
  });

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
    setFields((f) => resetFields(f, CLEARED_BY_CLEAR));
    setConfirmClear(false);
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
    maxAgeHours: props.heldMaxAgeHours,
  });

  const setMethod = (method: PaymentMethod) => {
    setFields((f) => ({ ...f, method, message: null }));
    // A credit sale's next step is its customer; any other method leaves billing to the search.
    if (method === 'udhaar') pendingFocus.current = 'customer-search';
    else focusSearch();
  };

  const focusField = (id: string) => {
    pendingFocus.current = id;
    // The effect after the next render finds it, whether it is on screen already or not yet.
    setFocusTick((n) => n + 1);
  };

  keyAction.current = (action: CounterKeyAction) => {
    const f = latest.current.fields;
    switch (action.kind) {
      case 'received':
        if (f.method !== 'cash') setFields((x) => ({ ...x, method: 'cash', message: null }));
        focusField('received');
        return;
      case 'discount':
        if (f.cart.length > 0) focusField('discount');
        return;
      case 'method':
        setMethod(action.method);
        return;
      case 'reprint':
        if (latest.current.props.lastSale !== null) latest.current.props.onReprint?.();
        return;
      case 'save':
        void runCheckout();
        return;
      case 'clear':
        // A bill with items is cleared only on a second word from the cashier.
        if (f.cart.length === 0) clearCart();
        else setConfirmClear(true);
        return;
    }
  };

  const totals = computeTotals(fields.cart, parseMoneyText(fields.discountText));
  const discountCheck = checkDiscount(
    fields.discountText,
    totals.subtotalMinor,
    props.discountConfirmPercent ?? DEFAULT_DISCOUNT_CONFIRM_PERCENT,
  );
  const receivedMinor = parseMoneyText(fields.receivedText);
  const shortMinor = shortfallMinor(fields.method, receivedMinor, totals.totalMinor);
  const changeMinor = changeDue(receivedMinor, totals.totalMinor);
  const refusedFields = refusedMoneyFields(fields);
  const tooLarge = amountTooLargeText(props.currency);
  const now = deps.now?.();

  const reprintButton = props.onReprint && (
    <button
      type="button"
      className="btn btn-quiet"
      onClick={() => {
        props.onReprint?.();
        focusSearch();
      }}
      data-testid="reprint"
    >
      {T.reprint} <span className="kbd">F8</span>
    </button>
  );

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
          <div className="key-hints" data-testid="key-hints">
            <span className="kbd">/</span> {T.hintSearch}
            {KEY_HINTS.map(([key, label]) => (
              <span key={key} className="key-hint">
                <span className="kbd">{key}</span> {label}
              </span>
            ))}
            <span className="key-hint">
              <span className="kbd">F10</span> {messages.held.hintHold}
            </span>
            <span className="key-hint">
              <span className="kbd">F11</span> {messages.held.hintHeld}
            </span>
          </div>
          <div className="counter-head-right">
            {props.syncSlot?.indicator}
            {props.online && props.pendingCount > 0 && (
              <button
                type="button"
                className="btn btn-quiet"
                // Not disabled while a pass runs: a press on a disabled button drops the focus
                // to the page, and the next scan with it.
                aria-disabled={props.syncing}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => {
                  if (!latest.current.props.syncing) props.onSyncNow();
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
            <span>{syncFailureText(props.syncError, props.pendingCount)}</span>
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
        {confirmClear && fields.cart.length > 0 && (
          <div className="clear-confirm" role="alertdialog" aria-label={T.clearYes} data-testid="clear-confirm">
            <span>{fill(T.clearConfirm, { n: fields.cart.length })}</span>
            <button type="button" className="btn" onClick={clearCart} data-testid="clear-yes" autoFocus>
              {T.clearYes}
            </button>
            <button
              type="button"
              className="btn btn-quiet"
              onClick={() => {
                setConfirmClear(false);
                focusSearch();
              }}
              data-testid="clear-no"
            >
              {T.clearNo}
            </button>
          </div>
        )}
        {savedStrip !== null ? (
          <div className="saved-strip" role="status" data-testid="saved-strip">
            <CircleCheck size={16} aria-hidden="true" />
            <span data-testid="saved-text">
              {savedStrip.changeMinor !== null
                ? fill(T.savedStrip, { bill: savedStrip.bill, change: formatMoney(savedStrip.changeMinor, props.currency) })
                : fill(T.savedStripNoChange, { bill: savedStrip.bill, total: formatMoney(savedStrip.totalMinor, props.currency) })}
            </span>
            {reprintButton}
          </div>
        ) : (
          props.lastSaleRestored === true &&
          props.lastSale !== null && (
            <div className="saved-strip is-restored" role="status" data-testid="saved-strip">
              <span data-testid="saved-text">
                {fill(T.lastSaved, {
                  bill: props.lastSale.saved.bill.provisional_no,
                  time: clockTime(props.lastSale.saved.bill.created_at_utc),
                  total: formatMoney(props.lastSale.saved.bill.total_minor, props.lastSale.saved.bill.currency_code),
                })}
              </span>
              {reprintButton}
            </div>
          )
        )}
        {props.syncSlot?.review}

        <LiveSearchBox
          driver={driver}
          subscribe={subscribeSearch}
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
        onMethodKey={(method) => setFields((f) => ({ ...f, method, message: null }))}
        discountText={fields.discountText}
        onDiscount={(t) => setFields((f) => ({ ...f, discountText: t }))}
        discountToConfirm={
          discountCheck.kind === 'confirm' && fields.confirmedDiscountText !== fields.discountText
            ? fill(T.discountConfirm, { share: `${discountCheck.percent}%` })
            : null
        }
        onConfirmDiscount={() =>
          setFields((f) => ({ ...f, confirmedDiscountText: f.discountText, message: null }))
        }
        receivedText={fields.receivedText}
        onReceived={(t) => setFields((f) => ({ ...f, receivedText: t }))}
        receivedMinor={receivedMinor}
        discountRefused={refusedFields.discount ? tooLarge : discountCheck.kind === 'negative' ? T.discountNegative : null}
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
          currency: props.currency,
          inputRef: customerInput,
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
        scanSound={props.scanSound !== false}
        onScanSound={props.onScanSoundChange ? () => props.onScanSoundChange?.(props.scanSound === false) : undefined}
        discountShare={
          props.onDiscountConfirmPercentChange && {
            percent: props.discountConfirmPercent ?? DEFAULT_DISCOUNT_CONFIRM_PERCENT,
            canChange: mayChangeShopLimits(props.role),
            onChange: props.onDiscountConfirmPercentChange,
            onDone: focusSearch,
          }
        }
        heldMaxAgeHours={props.heldMaxAgeHours}
        onHeldMaxAgeHours={props.onHeldMaxAgeHoursChange}
      />
      {held.dialogs}
      {cover}
    </div>
  );
}
