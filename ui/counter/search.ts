// Local product and customer search, and the two small machines that drive the product
// search box: the typed search (delay, sequence numbers) and the barcode-scanner detector.
import { openStore } from '../store';
import type { SellableBatch } from './cart';

export interface ProductMatch {
  id: string;
  name: string;
  salt: string | null;
  batches: SellableBatch[];
}

export interface CustomerMatch {
  id: string;
  type: string;
  name: string;
  phone: string | null;
  credit_limit_minor: number | null;
}

/** One joined row of the product query. */
export interface ProductSearchRow {
  id: string;
  name: string;
  salt: string | null;
  batch_id: string | null;
  batch_no: string | null;
  exp_date: string | null;
  qty_remaining: number | null;
  sale_price_minor: number | null;
  currency_code: string | null;
}

export const PRODUCT_SEARCH_LIMIT = 12;
export const CUSTOMER_SEARCH_LIMIT = 10;

/** Matches the term literally anywhere: `\`, `%` and `_` are escaped with a backslash. */
export function likePattern(term: string): string {
  return '%' + term.replace(/[\\%_]/g, (c) => '\\' + c) + '%';
}

/** Today's date in UTC, year-month-day. */
export function todayUtc(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

// Same rows, same order as the plain join of products and their active batches ordered
// by name and cut at 200 rows. Run as such, that join walks the name index and reads
// every product row by row when few of them match. Instead:
// - The plain join runs first over the first 2,000 names only (a range of the name
//   index, so it still stops as soon as it has 200 rows). When it fills 200 rows there,
//   they are the answer: every later product sorts after them. A term of three characters
//   or more skips this walk when the text index holds fewer than 1,000 candidates for it:
//   so few are cheaper to sort than 2,000 names are to read.
// - Otherwise the matching products are found, cut to 200 by name before they are joined
//   to their batches (a product gives at least one row, so the first 200 rows come from
//   them). A term of three characters or more takes its candidates from products_search
//   (three-character pieces of names and salts, any case folded: a superset of what the
//   LIKE matches, which the full condition then narrows) and from the barcode index; a
//   shorter term reads every product. The text index gets the term as `textIndexQuery`
//   makes it ($3); when that is empty the term is read as a short one. Each way runs only when its length test holds, and
//   its LIMIT drops to 0 when the first names settled it, which skips it. The "+" keeps
//   the planner from walking the name index to avoid the sort.
// Ties of equal names and a product's batches keep table order (rowid), which is the
// order the plain join gives them through the name and product indexes.
export const SEARCH_HEAD_NAMES = 2000;
export const SEARCH_FEW_CANDIDATES = 1000;
const MATCH = "p.is_active = 1 AND (p.name LIKE $1 ESCAPE '\\' OR p.salt LIKE $1 ESCAPE '\\' OR p.barcode = $2)";
const BATCH_COLS = 'b.id AS batch_id, b.batch_no, b.exp_date, b.qty_remaining, b.sale_price_minor, b.currency_code, b.rowid AS br';
const LATE_LIMIT = 'LIMIT (SELECT CASE WHEN yes THEN 0 ELSE 200 END FROM settled)';
export const PRODUCT_SEARCH_SQL = `WITH
bound AS (SELECT name AS last FROM products ORDER BY name LIMIT 1 OFFSET ${SEARCH_HEAD_NAMES - 1}),
walk AS MATERIALIZED (
  SELECT $3 = '' OR (
    SELECT COUNT(*) FROM (SELECT 1 FROM products_search WHERE $3 != '' AND products_search MATCH $3 LIMIT ${SEARCH_FEW_CANDIDATES})
  ) >= ${SEARCH_FEW_CANDIDATES} AS yes
),
early AS MATERIALIZED (
  SELECT p.rowid AS r, p.id, p.name, p.salt, ${BATCH_COLS}
  FROM products p LEFT JOIN batches b ON b.product_id = p.id AND b.is_active = 1
  WHERE p.name <= (SELECT last FROM bound) AND ${MATCH}
  ORDER BY p.name, p.rowid, b.rowid LIMIT (SELECT CASE WHEN yes THEN 200 ELSE 0 END FROM walk)
),
settled AS MATERIALIZED (SELECT COUNT(*) >= 200 AS yes FROM early),
m AS (
  SELECT * FROM (
    SELECT p.rowid AS r, p.id, p.name, p.salt FROM products p
    WHERE $3 != '' AND p.rowid IN (
      SELECT rowid FROM products_search WHERE products_search MATCH $3
      UNION SELECT rowid FROM products WHERE barcode = $2
    ) AND ${MATCH}
    ORDER BY +p.name, p.rowid ${LATE_LIMIT}
  )
  UNION ALL
  SELECT * FROM (
    SELECT p.rowid AS r, p.id, p.name, p.salt FROM products p
    WHERE $3 = '' AND ${MATCH}
    ORDER BY +p.name, p.rowid ${LATE_LIMIT}
  )
),
late AS (
  SELECT m.r, m.id, m.name, m.salt, ${BATCH_COLS}
  FROM m LEFT JOIN batches b ON b.product_id = m.id AND b.is_active = 1
)
SELECT id, name, salt, batch_id, batch_no, exp_date, qty_remaining, sale_price_minor, currency_code FROM (
  SELECT * FROM early WHERE (SELECT yes FROM settled)
  UNION ALL
  SELECT * FROM late
)
ORDER BY name, r, br
LIMIT 200`;

export const CUSTOMER_SEARCH_SQL =
  "SELECT id, type, name, phone, credit_limit_minor FROM parties WHERE is_active = 1 AND type IN ('customer', 'both') " +
  "AND (name LIKE $1 ESCAPE '\\' OR phone LIKE $1 ESCAPE '\\') ORDER BY name LIMIT 10";

// Control characters cannot stand in the text index's query: a NUL ends the query text
// early ("unterminated string"). Cut there, the term's pieces together still find every
// product that holds the whole term, since such a product holds each piece.
const CONTROL_CHARACTERS = /[\u0000-\u001f\u007f-\u009f]+/u;

/**
 * The term for the text index: each piece between control characters as one quoted
 * phrase (every character literal, quotes doubled), all of them required. Pieces under
 * three characters find nothing in a three-character index and are left out; with none
 * left the text is empty and the search reads every product instead. LIKE reads its
 * pattern only up to a NUL, so only the text before one counts here: the candidates must
 * hold every product that LIKE matches.
 */
export function textIndexQuery(term: string): string {
  return term
    .split('\u0000')[0]
    .split(CONTROL_CHARACTERS)
    .filter((piece) => [...piece].length >= 3)
    .map((piece) => '"' + piece.replaceAll('"', '""') + '"')
    .join(' ');
}

/** The values of `PRODUCT_SEARCH_SQL` for a trimmed, non-empty term. */
export function productSearchValues(term: string): [string, string, string] {
  return [likePattern(term), term, textIndexQuery(term)];
}

export async function searchProducts(text: string, now: Date = new Date()): Promise<ProductMatch[]> {
  const term = text.trim();
  if (term === '') return [];
  const db = await openStore();
  const rows = await db.select<ProductSearchRow>(PRODUCT_SEARCH_SQL, productSearchValues(term));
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
  const db = await openStore();
  return db.select<CustomerMatch>(CUSTOMER_SEARCH_SQL, [likePattern(term)]);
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
    } catch {
      // A failed query leaves the list as it was.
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
    let found: ProductMatch[] = [];
    try {
      found = await this.search(code);
    } catch {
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

/** The longest pause inside a burst: a loaded machine can hold a scanner's key this long. */
export const SCAN_GAP_MS = 120;
/** A burst's keys come this close on average; hands are several times slower. */
export const SCAN_MEAN_GAP_MS = 35;
export const SCAN_MIN_LENGTH = 4;

export type ScanVerdict =
  | { kind: 'key'; starts: boolean }
  | { kind: 'enter' }
  | { kind: 'scan'; code: string };

/** One character a scanner could send: a single printable code point, not a key name. */
export function isScanCharacter(key: string): boolean {
  const chars = [...key];
  return chars.length === 1 && !/[\u0000-\u001f\u007f-\u009f]/u.test(key);
}

// Keys a scanner sends around its characters (Shift for capitals) and that change nothing typed.
const PASSING_KEYS = new Set(['Shift', 'CapsLock', 'NumLock']);

/**
 * Tells a scanner's burst from typing: single printable characters no more than 120 ms
 * apart gather in a buffer, and an Enter within 120 ms after at least 4 of them ends a
 * scan when the keys came 35 ms apart or less on average. A stalled key thus still ends
 * in a scan, while typing stays typing. Any other key (an arrow, Tab, Backspace) breaks
 * the burst, and every Enter empties the buffer. `starts` marks the key that begins a new
 * buffer, so that a caller can remember what a field held before a burst landed in it.
 */
export class ScanDetector {
  private last: number | null = null;
  private first = 0;
  private buffer = '';

  constructor(private readonly now: () => number = () => Date.now()) {}

  /** Feed every key press, with its key value and, when known, the time the event carries. */
  key(key: string, at: number = this.now()): ScanVerdict {
    if (PASSING_KEYS.has(key)) return { kind: 'key', starts: false };
    const gap = this.last === null ? Number.POSITIVE_INFINITY : at - this.last;
    if (key === 'Enter') {
      const code = this.buffer;
      const n = [...code].length;
      this.buffer = '';
      this.last = null;
      if (n >= SCAN_MIN_LENGTH && gap <= SCAN_GAP_MS && (at - this.first) / n <= SCAN_MEAN_GAP_MS) return { kind: 'scan', code };
      return { kind: 'enter' };
    }
    if (!isScanCharacter(key)) {
      this.buffer = '';
      this.last = null;
      return { kind: 'key', starts: false };
    }
    this.last = at;
    const starts = !(gap <= SCAN_GAP_MS) || this.buffer === '';
    if (starts) this.first = at;
    this.buffer = starts ? key : this.buffer + key;
    return { kind: 'key', starts };
  }

  get pendingText(): string {
    return this.buffer;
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
    private readonly onFailure: (error: unknown) => void = () => undefined,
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
