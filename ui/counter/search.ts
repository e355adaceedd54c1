// Local product and customer search, and the two small machines that drive the product
// search box: the typed search (delay, sequence numbers) and the barcode-scanner detector.
import { selectCustomers, selectProductRows, type CustomerRow, type ProductSearchRow } from '../store/catalog';
import { errorMessage } from '../host';
import type { SellableBatch } from './cart';

export interface ProductMatch {
  id: string;
  name: string;
  salt: string | null;
  batches: SellableBatch[];
}

export type CustomerMatch = CustomerRow;

export const PRODUCT_SEARCH_LIMIT = 12;

/** Today's date in UTC, year-month-day. */
export function todayUtc(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

export async function searchProducts(text: string, now: Date = new Date()): Promise<ProductMatch[]> {
  const term = text.trim();
  if (term === '') return [];
  const rows = await selectProductRows(term);
  return groupSearchRows(rows, todayUtc(now)).slice(0, PRODUCT_SEARCH_LIMIT);
}

export function groupSearchRows(rows: readonly ProductSearchRow[], today: string): ProductMatch[] {
  const byId = new Map<string, ProductMatch>();
  const order: ProductMatch[] = [];
  for (const row of rows) {
    let p = byId.get(row.id);
    if (!p) {
      p = { id: row.id, name: row.name, salt: row.salt ?? null, batches: [] };
      byId.set(row.id, p);
      order.push(p);
    }
    if (row.batch_id === null || row.batch_id === undefined) continue;
    const qty = row.qty_remaining ?? 0;
    const exp = row.exp_date ?? '';
    if (!(qty > 0) || exp < today) continue;
    p.batches.push({
      batch_id: row.batch_id,
      batch_no: row.batch_no ?? '',
      exp_date: exp,
      qty_remaining: qty,
      sale_price_minor: row.sale_price_minor ?? 0,
      currency_code: row.currency_code ?? 'PKR',
    });
  }
  // Array.prototype.sort is stable: equal dates keep row order, each group keeps name order.
  for (const p of order) p.batches.sort((a, b) => (a.exp_date < b.exp_date ? -1 : a.exp_date > b.exp_date ? 1 : 0));
  return [...order].sort((a, b) => Number(b.batches.length > 0) - Number(a.batches.length > 0));
}

export async function searchCustomers(text: string): Promise<CustomerMatch[]> {
  const term = text.trim();
  if (term === '') return [];
  return selectCustomers(term);
}

// ---------------------------------------------------------------------------------------
// Driving the search box

export interface TimerApi {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realTimers: TimerApi = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export const PRODUCT_SEARCH_DELAY_MS = 150;
export const CUSTOMER_SEARCH_DELAY_MS = 200;
export const DROPDOWN_CLOSE_DELAY_MS = 150;

export interface ProductSearchState {
  text: string;
  results: ProductMatch[];
  open: boolean;
  highlight: number;
  busy: boolean;
  seq: number;
}

export interface ProductSearchOptions {
  search?: (text: string) => Promise<ProductMatch[]>;
  timers?: TimerApi;
  /** Called after every change of state. */
  onChange?: (state: ProductSearchState) => void;
}

/**
 * The typed product search: each change of text takes a new sequence number and restarts
 * a 150 ms delay; a result is shown only while its number is still the latest.
 */
export class ProductSearchDriver {
  private s: ProductSearchState = { text: '', results: [], open: false, highlight: 0, busy: false, seq: 0 };
  private pending: unknown = null;
  /** The sequence number of the text the shown results belong to. */
  private resultsSeq = 0;
  private blurTimer: unknown = null;
  private readonly search: (text: string) => Promise<ProductMatch[]>;
  private readonly timers: TimerApi;
  private readonly onChange: (state: ProductSearchState) => void;

  constructor(opts: ProductSearchOptions = {}) {
    this.search = opts.search ?? ((t) => searchProducts(t));
    this.timers = opts.timers ?? realTimers;
    this.onChange = opts.onChange ?? (() => undefined);
  }

  get state(): ProductSearchState {
    return this.s;
  }

  private set(patch: Partial<ProductSearchState>): void {
    this.s = { ...this.s, ...patch };
    this.onChange(this.s);
  }

  private cancelPending(): void {
    if (this.pending !== null) {
      this.timers.clearTimeout(this.pending);
      this.pending = null;
    }
  }

  setText(text: string): void {
    this.cancelPending();
    const seq = this.s.seq + 1;
    if (text.trim() === '') {
      this.set({ text, seq, results: [], open: false, busy: false });
      return;
    }
    this.set({ text, seq, busy: true });
    this.pending = this.timers.setTimeout(() => {
      this.pending = null;
      void this.run(seq, text);
    }, PRODUCT_SEARCH_DELAY_MS);
  }

  private async run(seq: number, text: string): Promise<void> {
    let results: ProductMatch[];
    try {
      results = await this.search(text);
    } catch (e) {
      // A failed query leaves the list as it was.
      console.log('product search failed:', errorMessage(e));
      if (seq === this.s.seq) this.set({ busy: false });
      return;
    }
    if (seq !== this.s.seq) return;
    this.resultsSeq = seq;
    this.set({ results, open: results.length > 0, highlight: 0, busy: false });
  }

  /**
   * A scanned code: the typed search its characters started is dropped, and the code's
   * first match is given back when it has stock. The box keeps its text and no dropdown
   * opens for the code.
   */
  async scan(code: string): Promise<ProductMatch | null> {
    this.cancelPending();
    const seq = this.s.seq + 1;
    this.set({ seq });
    let found: ProductMatch[];
    try {
      found = await this.search(code);
    } catch (e) {
      console.log('scanned code search failed:', errorMessage(e));
      found = [];
    }
    if (seq === this.s.seq && this.s.busy) this.set({ busy: false });
    const first = found[0];
    return first && first.batches.length > 0 ? first : null;
  }

  /**
   * The row Enter adds: the highlighted row of the results of the text now in the box. A
   * search still waiting for its delay runs at once; a later change of text drops it.
   */
  async current(): Promise<ProductMatch | null> {
    const { text, seq } = this.s;
    if (text.trim() === '') return null;
    if (this.resultsCurrent()) return this.highlighted();
    this.cancelPending();
    await this.run(seq, text);
    return seq === this.s.seq && this.resultsSeq === seq ? this.highlighted() : null;
  }

  /** Whether the shown results are those of the text in the box. */
  resultsCurrent(): boolean {
    return this.pending === null && !this.s.busy && this.resultsSeq === this.s.seq;
  }

  moveHighlight(delta: 1 | -1): void {
    const last = Math.max(0, this.s.results.length - 1);
    this.set({ highlight: Math.min(last, Math.max(0, this.s.highlight + delta)) });
  }

  /** The highlighted product when it can be chosen (it has a sellable batch). */
  highlighted(): ProductMatch | null {
    const p = this.s.results[this.s.highlight];
    return p && p.batches.length > 0 ? p : null;
  }

  setOpen(open: boolean): void {
    this.set({ open: open && this.s.results.length > 0 });
  }

  /** The box gained focus: show the results there are. */
  focus(): void {
    this.cancelBlur();
    this.setOpen(true);
  }

  /** The box lost focus: close a little later, so that a press on a row lands first. */
  blur(): void {
    this.cancelBlur();
    this.blurTimer = this.timers.setTimeout(() => {
      this.blurTimer = null;
      this.setOpen(false);
    }, DROPDOWN_CLOSE_DELAY_MS);
  }

  private cancelBlur(): void {
    if (this.blurTimer !== null) this.timers.clearTimeout(this.blurTimer);
    this.blurTimer = null;
  }

  /** After a product is chosen, "✕", Escape: empty text, no results, dropdown closed. */
  clear(): void {
    this.setText('');
  }
}

/** The longest pause between two keys of a burst that count as the scanner's own pace. */
export const SCAN_GAP_MS = 120;
/** A burst's keys come this close on average; hands are several times slower. */
export const SCAN_MEAN_GAP_MS = 35;
export const SCAN_MIN_LENGTH = 4;
/**
 * A busy machine can hold one key of a burst back this long. Such a stall counts only
 * between fast keys, and at most `SCAN_MAX_STALLS` times in one burst.
 */
export const SCAN_STALL_MS = 500;
export const SCAN_MAX_STALLS = 2;

export type ScanVerdict =
  /** `index`: the key's place in the buffer since the last reset, or null when it is not buffered. */
  | { kind: 'key'; index: number | null }
  /**
   * `run`: the characters just before the Enter, each within 500 ms of the next (the Enter
   * too), at least 4 of them, when they were too slow on average for a scan. A busy webview
   * hands a burst over at a hand's pace; only a field that tells a code by what it holds (a
   * number past any sale) takes them for one.
   */
  | { kind: 'enter'; run?: KeyRun }
  /** `from`: the buffer index of the code's first character. */
  | { kind: 'scan'; code: string; from: number };

/** Keys buffered before an Enter: their text, where they begin, and where the last long pause among them ended. */
export interface KeyRun {
  code: string;
  from: number;
  /** The buffer index after a long pause that ends keys at a hand's pace; `from` when none. */
  afterPause: number;
}

/** Longer than the gaps a busy webview puts between a burst's keys (seen: 45–210 ms). */
export const SCAN_RUN_GAP_MS = 250;

/** One character a scanner could send: a single printable code point, not a key name. */
export function isScanCharacter(key: string): boolean {
  const chars = [...key];
  return chars.length === 1 && !/[\u0000-\u001f\u007f-\u009f]/u.test(key);
}

// Keys a scanner sends around its characters (Shift for capitals) and that change nothing typed.
const PASSING_KEYS = new Set(['Shift', 'CapsLock', 'NumLock']);

/**
 * Tells a scanner's burst from typing. Single printable characters gather in a buffer; an
 * Enter ends a scan when the characters just before it ran at the scanner's pace: at least
 * 4 of them, each within 120 ms of the next (the Enter too), 35 ms apart on average. A
 * pause of up to 500 ms between two fast keys is the machine, not the scanner, and neither
 * breaks the burst nor counts towards its pace. Typing stays typing: hands are slower on
 * average. Any other key (an arrow, Tab, Backspace) breaks the burst, and every Enter
 * empties the buffer. `index` numbers the buffered keys, so that a caller can remember
 * what a field held before each and put back what a scan typed into it.
 */
export class ScanDetector {
  private last: number | null = null;
  /** The buffered characters with the gap before each (the first one's is not counted). */
  private buffer: { ch: string; gap: number }[] = [];

  constructor(private readonly now: () => number = () => Date.now()) {}

  /** Feed every key press, with its key value and, when known, the time the event carries. */
  key(key: string, at: number = this.now()): ScanVerdict {
    if (PASSING_KEYS.has(key)) return { kind: 'key', index: null };
    const gap = this.last === null ? Number.POSITIVE_INFINITY : at - this.last;
    if (key === 'Enter') {
      const from = this.scanStart(gap);
      const chars = this.buffer;
      this.reset();
      const codeFrom = (at: number) => chars.slice(at).map((c) => c.ch).join('');
      if (from !== null) return { kind: 'scan', code: codeFrom(from), from };
      if (!(gap <= SCAN_STALL_MS) || chars.length < SCAN_MIN_LENGTH) return { kind: 'enter' };
      // The buffer starts again after any pause longer than a stall. Keys at a hand's pace
      // may lead it, then a long pause: the keys after that pause are the burst. A pause
      // after any quick key is the webview's, inside the burst.
      let afterPause = 0;
      for (let k = 1; k <= chars.length - SCAN_MIN_LENGTH; k += 1) {
        if (chars[k].gap > SCAN_RUN_GAP_MS) afterPause = k;
        if (chars[k].gap <= SCAN_GAP_MS) break;
      }
      return { kind: 'enter', run: { code: codeFrom(0), from: 0, afterPause } };
    }
    if (!isScanCharacter(key)) {
      this.reset();
      return { kind: 'key', index: null };
    }
    this.last = at;
    if (!(gap <= SCAN_STALL_MS)) this.buffer = [];
    this.buffer.push({ ch: key, gap });
    return { kind: 'key', index: this.buffer.length - 1 };
  }

  /** Forgets the keys so far: the next key starts a new burst. */
  reset(): void {
    this.buffer = [];
    this.last = null;
  }

  /** Where the scan that an Enter after `enterGap` ends begins in the buffer, or null. */
  private scanStart(enterGap: number): number | null {
    const b = this.buffer;
    const fast = (g: number) => g <= SCAN_GAP_MS;
    const stall = (at: number, g: number) => g <= SCAN_STALL_MS && at > 0 && b[at].gap <= SCAN_MEAN_GAP_MS;
    if (b.length === 0) return null;
    let stalls = 0;
    let paced = 0;
    // The Enter itself may come after a stall, when the key before it came fast.
    if (fast(enterGap)) paced += enterGap;
    else if (stall(b.length - 1, enterGap)) stalls += 1;
    else return null;
    let start = b.length - 1;
    while (start > 0) {
      const g = b[start].gap;
      if (fast(g)) paced += g;
      else if (stalls < SCAN_MAX_STALLS && stall(start - 1, g)) stalls += 1;
      else break;
      start -= 1;
    }
    const n = b.length - start;
    return n >= SCAN_MIN_LENGTH && paced / n <= SCAN_MEAN_GAP_MS ? start : null;
  }
}

export interface CustomerSearchInput {
  text: string;
  method: string;
  chosen: CustomerMatch | null;
}

/**
 * The customer picker's search: every change of text, method or choice restarts a 200 ms
 * delay; it queries only for a credit sale with no customer chosen. A result or failure
 * that a later change has overtaken is dropped.
 */
export class CustomerSearchDriver {
  private pending: unknown = null;
  private seq = 0;

  constructor(
    private readonly onResults: (list: CustomerMatch[]) => void,
    private readonly search: (text: string) => Promise<CustomerMatch[]> = searchCustomers,
    private readonly timers: TimerApi = realTimers,
    private readonly onFailure: (error: unknown) => void = (e) => console.log('customer search failed:', errorMessage(e)),
  ) {}

  update(input: CustomerSearchInput): void {
    if (this.pending !== null) this.timers.clearTimeout(this.pending);
    this.pending = null;
    const seq = ++this.seq;
    if (input.method !== 'udhaar' || input.chosen !== null) return;
    this.pending = this.timers.setTimeout(() => {
      this.pending = null;
      this.search(input.text).then(
        (list) => {
          if (seq === this.seq) this.onResults(list);
        },
        (e: unknown) => {
          if (seq === this.seq) this.onFailure(e);
        },
      );
    }, CUSTOMER_SEARCH_DELAY_MS);
  }

  dispose(): void {
    if (this.pending !== null) this.timers.clearTimeout(this.pending);
    this.pending = null;
    this.seq++;
  }
}
