// Checkout: who may bill and how the bill is paid, the credit limit of a credit
// customer, the offline bill with its provisional number, and the counter's reset.
import { META, openStore, shopScope, upsertStatements, nowIso, type SqlValue } from '../store';
import { fill, messages } from '../frame/messages';
import {
  amountPaid,
  computeTotals,
  expiriesOf,
  formatMoney,
  lineTotalMinor,
  MONEY_FIELD_MAX_MINOR,
  moneyTextTooLarge,
  parseMoneyText,
  shortfallMinor,
  type BatchMemory,
  type CartLine,
  type PaymentMethod,
} from './cart';
import type { ReceiptBillLineRow, ReceiptBillRow } from '../receipt/receiptModel';
import { saveFailureText } from './saveFailure';
import type { CustomerMatch, ProductMatch } from './search';

export const BILLING_NAME_MAX = 120;
export const NOTES_MAX = 300;
export const PRINT_DELAY_MS = 100;

/** Column order in which a new bill row is written. */
export const BILL_WRITE_COLUMNS = [
  'id', 'org_id', 'provisional_no', 'party_id', 'payment_method', 'subtotal_minor',
  'discount_minor', 'tax_minor', 'total_minor', 'paid_minor', 'currency_code', 'status',
  'created_at_utc', 'billing_name', 'notes', 'cash_given_minor', 'change_minor',
] as const;

/** Column order in which bill lines are written. */
export const BILL_LINE_WRITE_COLUMNS = [
  'id', 'bill_id', 'product_id', 'product_name', 'batch_id', 'batch_no', 'qty',
  'unit_price_minor', 'discount_bps', 'tax_minor', 'line_total_minor', 'currency_code',
] as const;

/** A new bill row: what the receipt prints plus the shop, customer and upload state. */
export interface BillRow extends ReceiptBillRow {
  id: string;
  org_id: string;
  party_id: string | null;
  status: 'pending';
}

export interface BillLineRow extends ReceiptBillLineRow {
  id: string;
  bill_id: string;
  product_id: string;
  discount_bps: number;
  tax_minor: number;
  currency_code: string;
}

export interface CheckoutRequest {
  lines: readonly CartLine[];
  discountRequestMinor: number;
  paymentMethod: PaymentMethod;
  receivedMinor: number;
  partyId: string | null;
  billingName: string | null;
  notes: string;
}

export interface SavedBill {
  billId: string;
  provisionalNo: string;
  bill: BillRow;
  lines: BillLineRow[];
  /**
   * Null: the store lowers the stock within the bill row's own write, so a bill that is
   * in has its stock lowered. Kept for the screens that still read it.
   */
  stockError: string | null;
}

export interface ReceiptContext {
  /** Batch id → `exp_date`, over every remembered batch list. */
  expiries: Record<string, string>;
  partyName: string | null;
}

export interface LastSale {
  saved: SavedBill;
  ctx: ReceiptContext;
}

export type CreditVerdict =
  | { ok: true }
  | { ok: false; owedMinor: number; limitMinor: number; billUdhaarMinor: number };

/** The cart and payment as the counter asks for them, with the shop and its next number. */
export interface BillRecordInput extends Omit<CheckoutRequest, 'notes'> {
  orgId: string;
  currencyCode: string;
  seq: number;
  notes: string | null;
  /** The time of the sale. */
  now: Date;
  /** A source of new random ids: the bill's first, then one per line. */
  uuid: () => string;
}

export function provisionalNo(seq: number): string {
  return `P-${seq}`;
}

/**
 * Trimmed text cut to `length` UTF-16 units, or null when nothing is left. A cut that
 * would split a surrogate pair drops the lone half: such text cannot be stored or sent.
 */
export function trimToLimit(text: string | null | undefined, length: number): string | null {
  if (text === null || text === undefined) return null;
  const t = text.trim();
  if (t === '') return null;
  let cut = t.slice(0, length);
  const lastUnit = cut.charCodeAt(cut.length - 1);
  if (cut.length < t.length && lastUnit >= 0xd800 && lastUnit <= 0xdbff) cut = cut.slice(0, -1);
  return cut === '' ? null : cut;
}

/** The bill row and its line rows for a cart; pure (the clock and ids come in). */
export function buildBillRecord(input: BillRecordInput): { bill: BillRow; lines: BillLineRow[] } {
  const method = input.paymentMethod;
  const credit = method === 'udhaar';
  const totals = computeTotals(input.lines, input.discountRequestMinor);
  const paid = amountPaid(method, input.receivedMinor, totals.totalMinor);
  const cashGiven =
    method === 'cash' && input.receivedMinor > 0 && input.receivedMinor >= paid ? input.receivedMinor : null;
  const billId = input.uuid();
  const bill: BillRow = {
    id: billId,
    org_id: input.orgId,
    provisional_no: provisionalNo(input.seq),
    party_id: credit ? input.partyId : null,
    payment_method: credit ? 'other' : method,
    subtotal_minor: totals.subtotalMinor,
    discount_minor: totals.discountMinor,
    tax_minor: totals.taxMinor,
    total_minor: totals.totalMinor,
    paid_minor: paid,
    currency_code: input.currencyCode,
    status: 'pending',
    created_at_utc: nowIso(input.now),
    billing_name: credit ? null : trimToLimit(input.billingName, BILLING_NAME_MAX),
    notes: trimToLimit(input.notes, NOTES_MAX),
    cash_given_minor: cashGiven,
    change_minor: cashGiven === null ? null : cashGiven - paid,
  };
  const lines = input.lines.map(
    (l): BillLineRow => ({
      id: input.uuid(),
      bill_id: billId,
      product_id: l.productId,
      product_name: l.productName,
      batch_id: l.batchId,
      batch_no: l.batchNo,
      qty: l.qty,
      unit_price_minor: l.unitPriceMinor,
      discount_bps: 0,
      tax_minor: 0,
      line_total_minor: lineTotalMinor(l.qty, l.unitPriceMinor),
      currency_code: input.currencyCode,
    }),
  );
  return { bill, lines };
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export interface SaveDeps {
  now?: () => Date;
  uuid?: () => string;
}

// A stored number must be plain decimal digits, short enough to stay exact.
const plainNumber = (text: string) => `${text} GLOB '[0-9]*' AND ${text} NOT GLOB '*[^0-9]*' AND length(${text}) <= 15`;

/**
 * Takes the next provisional number: one statement reads, raises and stores it, so two
 * saves never get the same number, even from two programs on one store. A stored value
 * that is not a plain number (a damaged or hand-edited store) gives way to the highest
 * number the bills carry. Nothing is taken when the shop has not been synchronised; the
 * shop's id and currency come back with the number.
 */
export const TAKE_NUMBER =
  `INSERT INTO local_meta (key, value) SELECT '${META.posSeq}', CAST(1 + COALESCE(` +
  `(SELECT CAST(value AS INTEGER) FROM local_meta WHERE key = '${META.posSeq}' AND ${plainNumber('value')}), ` +
  `(SELECT MAX(CAST(substr(provisional_no, 3) AS INTEGER)) FROM bills ` +
  `WHERE provisional_no LIKE 'P-%' AND ${plainNumber('substr(provisional_no, 3)')}), 0) AS TEXT) ` +
  `WHERE EXISTS (SELECT 1 FROM org WHERE id = ${shopScope('id')}) ` +
  'ON CONFLICT(key) DO UPDATE SET value = excluded.value ' +
  `RETURNING value AS seq, (SELECT id FROM org WHERE id = ${shopScope('id')} LIMIT 1) AS org_id, ` +
  `(SELECT currency_code FROM org WHERE id = ${shopScope('id')} LIMIT 1) AS currency_code`;

// The writes of a sale go to the store together and it runs them one after another, in
// the order sent, each committing by itself. What waiting for each answer used to ensure,
// the statements check themselves: the bill row goes in only when every one of its lines
// is in. The store lowers the stock in the same commit as the bill row (a trigger of the
// bills table), so a crash can never keep a recorded bill's stock.
const BILL_INSERT =
  `INSERT OR REPLACE INTO bills (${BILL_WRITE_COLUMNS.join(', ')}) ` +
  `SELECT ${BILL_WRITE_COLUMNS.map((_, i) => `$${i + 1}`).join(', ')} ` +
  `WHERE (SELECT COUNT(*) FROM bill_lines WHERE bill_id = $1) = $${BILL_WRITE_COLUMNS.length + 1}`;

const outOfRange = (minor: number) => !(Math.abs(minor) <= MONEY_FIELD_MAX_MINOR);

/** What keeps a request from being recorded whatever its number: an amount or an unpaid bill. */
function refusalOf(req: CheckoutRequest): 'amount' | 'SHORT_PAID_NO_PARTY' | null {
  if (outOfRange(req.discountRequestMinor) || (req.paymentMethod === 'cash' && outOfRange(req.receivedMinor))) {
    return 'amount';
  }
  const totals = computeTotals(req.lines, req.discountRequestMinor);
  const partyId = req.paymentMethod === 'udhaar' ? req.partyId : null;
  if (partyId === null && amountPaid(req.paymentMethod, req.receivedMinor, totals.totalMinor) < totals.totalMinor) {
    return 'SHORT_PAID_NO_PARTY';
  }
  return null;
}

/**
 * Records a sale offline: the sequence number, then the lines, then the bill with its
 * stock. Fails with a message text while nothing of the sale is recorded; once the bill
 * row is written it returns the saved bill.
 */
export async function saveOfflineBill(req: CheckoutRequest, deps: SaveDeps = {}): Promise<SavedBill> {
  const db = await openStore();
  const refusal = refusalOf(req);
  if (refusal !== null) {
    // A shop that was never synchronised is the first thing to say.
    const shops = await db.select<{ currency_code: string }>(
      `SELECT currency_code FROM org WHERE id = ${shopScope('id')} LIMIT 1`,
    );
    if (shops.length === 0) throw new Error('no-org-synced');
    throw new Error(refusal === 'amount' ? amountTooLargeText(shops[0].currency_code) : refusal);
  }
  const taken = await db.select<{ seq: string; org_id: string | null; currency_code: string | null }>(TAKE_NUMBER);
  const shop = taken[0];
  if (!shop || shop.org_id === null || shop.currency_code === null) throw new Error('no-org-synced');
  const seq = Number(shop.seq);
  const { bill, lines } = buildBillRecord({
    ...req,
    orgId: shop.org_id,
    currencyCode: shop.currency_code,
    seq,
    now: (deps.now ?? (() => new Date()))(),
    uuid: deps.uuid ?? (() => crypto.randomUUID()),
  });

  const recording = [
    ...upsertStatements('bill_lines', BILL_LINE_WRITE_COLUMNS, lines),
    {
      query: BILL_INSERT,
      values: [...BILL_WRITE_COLUMNS.map((c) => bill[c] as SqlValue), lines.length],
    },
  ];
  // Sent in one go, in this order: lines, then the bill with its stock.
  const written = recording.map(({ query, values }) => db.execute(query, values));
  const results = await Promise.allSettled(written);

  // The first failure before the bill is the reason it is not in; then nothing is recorded.
  for (const r of results) if (r.status === 'rejected') throw r.reason;
  const billWrite = results[results.length - 1] as PromiseFulfilledResult<{ rowsAffected: number }>;
  if (billWrite.value.rowsAffected !== 1) throw new Error(messages.counter.billNotRecorded);
  return { billId: bill.id, provisionalNo: bill.provisional_no, bill, lines, stockError: null };
}

export function checkCreditLimit(input: {
  limitMinor: number | null;
  snapshotBalanceMinor: number;
  pendingUdhaarMinor: number;
  billUdhaarMinor: number;
}): CreditVerdict {
  if (input.limitMinor === null || input.limitMinor === undefined) return { ok: true };
  if (input.billUdhaarMinor <= 0) return { ok: true };
  const owed = input.snapshotBalanceMinor + input.pendingUdhaarMinor;
  if (owed + input.billUdhaarMinor > input.limitMinor) {
    return { ok: false, owedMinor: owed, limitMinor: input.limitMinor, billUdhaarMinor: input.billUdhaarMinor };
  }
  return { ok: true };
}

export interface CreditBillRow {
  status: string;
  total_minor: number;
  paid_minor: number;
  balance_pending: number;
}

/** What the customer's bills still owe that the balance snapshot does not cover yet. */
export function pendingCreditMinor(rows: readonly CreditBillRow[]): number {
  let sum = 0;
  for (const r of rows) {
    if (r.status === 'rejected') continue;
    if (r.status !== 'pending' && r.balance_pending !== 1) continue;
    sum += Math.max(0, r.total_minor - r.paid_minor);
  }
  return sum;
}

export async function creditCheckForParty(partyId: string, billUdhaarMinor: number): Promise<CreditVerdict> {
  const db = await openStore();
  const parties = await db.select<{ credit_limit_minor: number | null }>(
    `SELECT credit_limit_minor FROM parties WHERE id = $1 AND org_id = ${shopScope('org_id')}`,
    [partyId],
  );
  const limit = parties.length > 0 ? parties[0].credit_limit_minor : null;
  if (limit === null || limit === undefined) return { ok: true };
  const balances = await db.select<{ balance_minor: number }>(
    `SELECT balance_minor FROM party_balances WHERE party_id = $1 AND org_id = ${shopScope('org_id')}`,
    [partyId],
  );
  const snapshot = balances.length > 0 ? Number(balances[0].balance_minor) : 0;
  const bills = await db.select<CreditBillRow>(
    'SELECT status, total_minor, paid_minor, balance_pending FROM bills ' +
      `WHERE party_id = $1 AND org_id = ${shopScope('org_id')} AND status != 'rejected' ` +
      "AND (status = 'pending' OR balance_pending = 1)",
    [partyId],
  );
  return checkCreditLimit({
    limitMinor: limit,
    snapshotBalanceMinor: snapshot,
    pendingUdhaarMinor: pendingCreditMinor(bills),
    billUdhaarMinor,
  });
}

export async function countPendingBills(): Promise<number> {
  const db = await openStore();
  const rows = await db.select<{ n: number }>(
    `SELECT COUNT(*) AS n FROM bills WHERE status = 'pending' AND org_id = ${shopScope('org_id')}`,
  );
  return rows.length > 0 ? Number(rows[0].n) : 0;
}

// ---------------------------------------------------------------------------------------
// The checkout action

/** What the counter screen holds that checkout reads or resets. */
export interface CounterState {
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
  productSearchText: string;
  productResults: ProductMatch[];
  dropdownOpen: boolean;
  message: string | null;
  saving: boolean;
  role: string;
  /** The shop's currency, for the amounts of messages. */
  currency: string;
  autoPrint: boolean;
  online: boolean;
  pendingCount: number;
  lastSale: LastSale | null;
}

/** What a saved sale puts back to its start value; the shop, role and search stay. */
const CLEARED_AFTER_SALE = [
  'cart', 'discountText', 'receivedText', 'method', 'customerNameText', 'remarkText', 'remarkOpen',
  'chosenCustomer', 'customerSearchText', 'customerList', 'message',
] as const satisfies readonly (keyof CounterState)[];

export function initialCounterState(over: Partial<CounterState> = {}): CounterState {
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
    productSearchText: '',
    productResults: [],
    dropdownOpen: false,
    message: null,
    saving: false,
    role: 'cashier',
    currency: 'PKR',
    autoPrint: true,
    online: false,
    pendingCount: 0,
    lastSale: null,
    ...over,
  };
}

export type CheckoutEffect =
  /** Hand the sale to the receipt; it stays the printable receipt until the next save. */
  | { kind: 'receipt'; sale: LastSale }
  /** After `delayMs`, invoke `print_page`; when that fails, open the page's own print dialog. */
  | { kind: 'print'; delayMs: number }
  /** Have the root start a silent sync pass, without waiting for it. */
  | { kind: 'sync'; silent: true };

export interface CheckoutOutcome {
  /** The counter after the checkout; `saving` is off again. */
  state: CounterState;
  /** Only the fields that the checkout changed, for screens that kept editing meanwhile. */
  changes: Partial<CounterState>;
  /** The text for the message box, or null for none. */
  message: string | null;
  effects: CheckoutEffect[];
}

export type CheckoutGate = { kind: 'ignore' } | { kind: 'refuse'; message: string } | { kind: 'go' };

/** The checks that run before anything is awaited: the screen may call this alone for F9. */
export function checkoutGate(state: CounterState): CheckoutGate {
  if (state.cart.length === 0 || state.saving) return { kind: 'ignore' };
  if (state.role === 'viewer') return { kind: 'refuse', message: messages.counter.viewerBlocked };
  if (state.method === 'udhaar' && !state.chosenCustomer) {
    return { kind: 'refuse', message: messages.counter.udhaaarNeedsParty };
  }
  // The screen shows the refused amount under its field and keeps the button disabled.
  if (moneyFieldsRefused(state)) return { kind: 'ignore' };
  const totals = computeTotals(state.cart, parseMoneyText(state.discountText));
  if (shortfallMinor(state.method, parseMoneyText(state.receivedText), totals.totalMinor) > 0) {
    return { kind: 'ignore' };
  }
  return { kind: 'go' };
}

/** The money fields that hold more than the counter takes; the received one counts for cash only. */
export function refusedMoneyFields(state: Pick<CounterState, 'method' | 'discountText' | 'receivedText'>): {
  discount: boolean;
  received: boolean;
} {
  return {
    discount: moneyTextTooLarge(state.discountText),
    received: state.method === 'cash' && moneyTextTooLarge(state.receivedText),
  };
}

function moneyFieldsRefused(state: CounterState): boolean {
  const refused = refusedMoneyFields(state);
  return refused.discount || refused.received;
}

/** The hint under a money field that holds too much. */
export function amountTooLargeText(currency: string): string {
  return fill(messages.counter.amountTooLarge, { max: formatMoney(MONEY_FIELD_MAX_MINOR, currency) });
}

export function checkoutRequestOf(state: CounterState): CheckoutRequest {
  const credit = state.method === 'udhaar';
  return {
    lines: state.cart,
    discountRequestMinor: parseMoneyText(state.discountText),
    paymentMethod: state.method,
    // Only cash reads the received field; what is left in it after a switch is not the sale's.
    receivedMinor: state.method === 'cash' ? parseMoneyText(state.receivedText) : 0,
    partyId: credit ? (state.chosenCustomer?.id ?? null) : null,
    billingName: credit ? null : state.customerNameText,
    notes: state.remarkText,
  };
}

export interface CheckoutDeps extends SaveDeps {
  save?: (req: CheckoutRequest, deps: SaveDeps) => Promise<SavedBill>;
  creditCheck?: (partyId: string, billUdhaarMinor: number) => Promise<CreditVerdict>;
  countPending?: () => Promise<number>;
  log?: (...args: unknown[]) => void;
}

function outcome(
  start: CounterState,
  changes: Partial<CounterState>,
  effects: CheckoutEffect[] = [],
): CheckoutOutcome {
  const state = { ...start, ...changes };
  return { state, changes, message: state.message, effects };
}

/**
 * The save button and F9. The screen marks the save as running before the first await
 * (its own flag) and applies `state` (or `changes`) when this settles.
 */
export async function checkout(state: CounterState, deps: CheckoutDeps = {}): Promise<CheckoutOutcome> {
  const gate = checkoutGate(state);
  if (gate.kind === 'ignore') return outcome(state, {});
  if (gate.kind === 'refuse') return outcome(state, { message: gate.message });

  const save = deps.save ?? saveOfflineBill;
  const creditCheck = deps.creditCheck ?? creditCheckForParty;
  const countPending = deps.countPending ?? countPendingBills;
  const log = deps.log ?? ((...a: unknown[]) => console.log(...a));
  const credit = state.method === 'udhaar';
  const totals = computeTotals(state.cart, parseMoneyText(state.discountText));

  if (credit && state.chosenCustomer) {
    let verdict: CreditVerdict = { ok: true };
    try {
      verdict = await creditCheck(state.chosenCustomer.id, totals.totalMinor);
    } catch (e) {
      log('udhaar limit check failed; saving the bill anyway:', e);
    }
    if (!verdict.ok) {
      return outcome(state, {
        saving: false,
        message: fill(messages.counter.udhaarLimitReached, {
          owed: formatMoney(verdict.owedMinor, state.currency),
          limit: formatMoney(verdict.limitMinor, state.currency),
          bill: formatMoney(verdict.billUdhaarMinor, state.currency),
        }),
      });
    }
  }

  let saved: SavedBill;
  try {
    saved = await save(checkoutRequestOf(state), { now: deps.now, uuid: deps.uuid });
  } catch (e) {
    // Nothing of this sale is recorded: the counter stays as it was for another try.
    return outcome(state, { saving: false, message: saveFailureText(e) });
  }

  // The bill row is written: the sale is recorded whatever follows, so the cart goes and
  // the receipt comes, and the same sale can never be saved a second time.
  const sale: LastSale = {
    saved,
    ctx: {
      expiries: expiriesOf(state.remembered),
      partyName: credit ? (state.chosenCustomer?.name ?? null) : null,
    },
  };
  const effects: CheckoutEffect[] = [{ kind: 'receipt', sale }];
  const fresh = initialCounterState();
  const reset: Partial<CounterState> = {
    ...Object.fromEntries(CLEARED_AFTER_SALE.map((key) => [key, fresh[key]])),
    lastSale: sale,
  };
  try {
    reset.pendingCount = await countPending();
  } catch (e) {
    return outcome(state, { ...reset, saving: false, message: errorText(e) }, effects);
  }
  const changes: Partial<CounterState> = {
    ...reset,
    productSearchText: '',
    productResults: [],
    dropdownOpen: false,
    saving: false,
    message:
      saved.stockError === null
        ? null
        : fill(messages.counter.stockNotLowered, { bill: saved.provisionalNo, error: saved.stockError }),
  };
  if (state.autoPrint) effects.push({ kind: 'print', delayMs: PRINT_DELAY_MS });
  if (state.online) effects.push({ kind: 'sync', silent: true });
  return outcome(state, changes, effects);
}
