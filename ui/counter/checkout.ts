// Checkout: who may bill and how the bill is paid, the credit limit of a credit
// customer, the offline bill with its provisional number, and the counter's reset.
import { errorMessage } from '../host';
import { nowIso } from '../store';
import { readLastBill } from '../store/lastBill';
import { countPendingBills } from '../store/outbox';
import { readCreditFacts, syncedShopCurrency, takeBillNumber, writeSale, type CreditBillRow } from '../store/sales';
import { fill, messages } from '../text/messages';
import {
  amountPaid,
  computeTotals,
  expiriesOf,
  lineTotalMinor,
  MONEY_FIELD_MAX_MINOR,
  moneyTextTooLarge,
  parseMoneyText,
  shortfallMinor,
  type BatchMemory,
  type BillTotals,
  type CartLine,
  type PaymentMethod,
} from './cart';
import { formatMoney } from '../text/money';
import type { ReceiptBillLineRow, ReceiptBillRow } from '../receipt/receiptModel';
import { saveFailureText } from './saveFailure';
import type { CustomerMatch } from './search';
import { checkDiscount, DEFAULT_DISCOUNT_CONFIRM_PERCENT } from './limits';

export const BILLING_NAME_MAX = 120;
export const NOTES_MAX = 300;
export const PRINT_DELAY_MS = 100;

/** A new bill row: what the receipt prints plus the shop, customer and upload state. */
export interface BillRow extends ReceiptBillRow {
  id: string;
  org_id: string;
  party_id: string | null;
  status: 'pending';
  /** The signed-in user who saved it; stays on this counter. */
  user_id: string | null;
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
  /** The cart's totals when the caller has them already; computed from the lines otherwise. */
  totals?: BillTotals;
  /** The signed-in user, recorded as the bill's owner. */
  userId?: string | null;
}

export interface SavedBill {
  billId: string;
  provisionalNo: string;
  bill: BillRow;
  lines: BillLineRow[];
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
  const totals = input.totals ?? computeTotals(input.lines, input.discountRequestMinor);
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
    user_id: input.userId ?? null,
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

export interface SaveDeps {
  now?: () => Date;
  uuid?: () => string;
}

const outOfRange = (minor: number) => !(Math.abs(minor) <= MONEY_FIELD_MAX_MINOR);

/** What keeps a request from being recorded whatever its number: an amount or an unpaid bill. */
function refusalOf(req: CheckoutRequest): 'amount' | 'SHORT_PAID_NO_PARTY' | null {
  if (outOfRange(req.discountRequestMinor) || (req.paymentMethod === 'cash' && outOfRange(req.receivedMinor))) {
    return 'amount';
  }
  const totals = req.totals ?? computeTotals(req.lines, req.discountRequestMinor);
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
  const refusal = refusalOf(req);
  if (refusal !== null) {
    // A shop that was never synchronised is the first thing to say.
    const currency = await syncedShopCurrency();
    if (currency === null) throw new Error('no-org-synced');
    throw new Error(refusal === 'amount' ? amountTooLargeText(currency) : refusal);
  }
  const shop = await takeBillNumber();
  if (shop === null) throw new Error('no-org-synced');
  const { bill, lines } = buildBillRecord({
    ...req,
    orgId: shop.orgId,
    currencyCode: shop.currencyCode,
    seq: shop.seq,
    now: (deps.now ?? (() => new Date()))(),
    uuid: deps.uuid ?? (() => crypto.randomUUID()),
  });

  const results = await writeSale(bill, lines);

  // The first failure before the bill is the reason it is not in; then nothing is recorded.
  for (const r of results) if (r.status === 'rejected') throw r.reason;
  const billWrite = results[results.length - 1] as PromiseFulfilledResult<{ rowsAffected: number }>;
  if (billWrite.value.rowsAffected !== 1) throw new Error(messages.counter.billNotRecorded);
  return { billId: bill.id, provisionalNo: bill.provisional_no, bill, lines };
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
  const facts = await readCreditFacts(partyId);
  if (facts.limitMinor === null || facts.limitMinor === undefined) return { ok: true };
  return checkCreditLimit({
    limitMinor: facts.limitMinor,
    snapshotBalanceMinor: facts.balanceMinor,
    pendingUdhaarMinor: pendingCreditMinor(facts.bills),
    billUdhaarMinor,
  });
}

// ---------------------------------------------------------------------------------------
// The checkout action

/** The payment as the cashier typed it. */
export interface PaymentTexts {
  method: PaymentMethod;
  discountText: string;
  receivedText: string;
  customerNameText: string;
  remarkText: string;
}

/** What a save reads: the cart, the payment as typed, who buys and who bills. */
export interface CheckoutInput {
  cart: readonly CartLine[];
  /** Every batch list seen for the cart's products, for the receipt's expiries. */
  remembered: BatchMemory;
  payment: PaymentTexts;
  /** The credit sale's customer. */
  customer: CustomerMatch | null;
  role: string;
  /** The shop's currency, for the amounts of messages. */
  currency: string;
  autoPrint: boolean;
  online: boolean;
  /** The share of the subtotal (whole percent) beyond which a discount is confirmed first. */
  discountConfirmPercent: number;
  /** The discount text the cashier confirmed, or null. */
  confirmedDiscountText: string | null;
  /** The signed-in user; the bill is theirs. */
  userId?: string | null;
}

export function checkoutInput(
  over: Partial<Omit<CheckoutInput, 'payment'>> & { payment?: Partial<PaymentTexts> } = {},
): CheckoutInput {
  return {
    cart: [],
    remembered: new Map(),
    customer: null,
    role: 'cashier',
    currency: 'PKR',
    autoPrint: true,
    online: false,
    discountConfirmPercent: DEFAULT_DISCOUNT_CONFIRM_PERCENT,
    confirmedDiscountText: null,
    ...over,
    payment: { method: 'cash', discountText: '', receivedText: '', customerNameText: '', remarkText: '', ...over.payment },
  };
}

export type CheckoutEffect =
  /** Hand the sale to the receipt; it stays the printable receipt until the next save. */
  | { kind: 'receipt'; sale: LastSale }
  /** After `delayMs`, invoke `print_page`; when that fails, open the page's own print dialog. */
  | { kind: 'print'; delayMs: number }
  /** Have the root start a silent sync pass, without waiting for it. */
  | { kind: 'sync'; silent: true };

export type CheckoutOutcome =
  /** Nothing to do (empty cart, a field that shows its own refusal, cash still short). */
  | { kind: 'ignored'; message: null; effects: [] }
  /** Nothing recorded; the message says why and the counter stays for another try. */
  | { kind: 'refused'; message: string; effects: [] }
  /** The bill is recorded; `message` is about what followed (stock, the pending count). */
  | { kind: 'saved'; sale: LastSale; pendingCount: number | null; message: string | null; effects: CheckoutEffect[] };

export type CheckoutGate = { kind: 'ignore' } | { kind: 'refuse'; message: string } | { kind: 'go' };

/** The checks before anything is awaited, on the totals of this save. */
export function checkoutGate(input: CheckoutInput, totals: BillTotals): CheckoutGate {
  const { payment } = input;
  if (input.cart.length === 0) return { kind: 'ignore' };
  if (input.role === 'viewer') return { kind: 'refuse', message: messages.counter.viewerBlocked };
  if (payment.method === 'udhaar' && !input.customer) {
    return { kind: 'refuse', message: messages.counter.udhaarNeedsParty };
  }
  // The screen shows a refused amount under its field and keeps the button disabled.
  const refused = refusedMoneyFields(payment);
  if (refused.discount || refused.received) return { kind: 'ignore' };
  const discount = checkDiscount(payment.discountText, totals.subtotalMinor, input.discountConfirmPercent);
  if (discount.kind === 'negative' || discount.kind === 'tooLarge') return { kind: 'ignore' };
  if (discount.kind === 'confirm' && input.confirmedDiscountText !== payment.discountText) {
    return { kind: 'refuse', message: fill(messages.counter.discountConfirm, { share: `${discount.percent}%` }) };
  }
  if (shortfallMinor(payment.method, parseMoneyText(payment.receivedText), totals.totalMinor) > 0) {
    return { kind: 'ignore' };
  }
  return { kind: 'go' };
}

/** The money fields that hold more than the counter takes; the received one counts for cash only. */
export function refusedMoneyFields(payment: Pick<PaymentTexts, 'method' | 'discountText' | 'receivedText'>): {
  discount: boolean;
  received: boolean;
} {
  return {
    discount: moneyTextTooLarge(payment.discountText),
    received: payment.method === 'cash' && moneyTextTooLarge(payment.receivedText),
  };
}

/** The hint under a money field that holds too much. */
export function amountTooLargeText(currency: string): string {
  return fill(messages.counter.amountTooLarge, { max: formatMoney(MONEY_FIELD_MAX_MINOR, currency) });
}

export function checkoutRequestOf(input: CheckoutInput, totals?: BillTotals): CheckoutRequest {
  const { payment } = input;
  const credit = payment.method === 'udhaar';
  return {
    lines: input.cart,
    discountRequestMinor: parseMoneyText(payment.discountText),
    paymentMethod: payment.method,
    // Only cash reads the received field; what is left in it after a switch is not the sale's.
    receivedMinor: payment.method === 'cash' ? parseMoneyText(payment.receivedText) : 0,
    partyId: credit ? (input.customer?.id ?? null) : null,
    billingName: credit ? null : payment.customerNameText,
    notes: payment.remarkText,
    totals,
    userId: input.userId ?? null,
  };
}

export interface CheckoutDeps extends SaveDeps {
  save?: (req: CheckoutRequest, deps: SaveDeps) => Promise<SavedBill>;
  creditCheck?: (partyId: string, billUdhaarMinor: number) => Promise<CreditVerdict>;
  countPending?: () => Promise<number>;
  log?: (...args: unknown[]) => void;
}

const refused = (message: string): CheckoutOutcome => ({ kind: 'refused', message, effects: [] });

/**
 * The save button and F9. The screen keeps its own "saving" flag across the await, and on
 * a saved outcome puts its fields back to their start values.
 */
export async function checkout(input: CheckoutInput, deps: CheckoutDeps = {}): Promise<CheckoutOutcome> {
  const totals = computeTotals(input.cart, parseMoneyText(input.payment.discountText));
  const gate = checkoutGate(input, totals);
  if (gate.kind === 'ignore') return { kind: 'ignored', message: null, effects: [] };
  if (gate.kind === 'refuse') return refused(gate.message);

  const save = deps.save ?? saveOfflineBill;
  const creditCheck = deps.creditCheck ?? creditCheckForParty;
  const countPending = deps.countPending ?? countPendingBills;
  const log = deps.log ?? ((...a: unknown[]) => console.log(...a));
  const credit = input.payment.method === 'udhaar';

  if (credit && input.customer) {
    let verdict: CreditVerdict = { ok: true };
    try {
      verdict = await creditCheck(input.customer.id, totals.totalMinor);
    } catch (e) {
      log('udhaar limit check failed; saving the bill anyway:', e);
    }
    if (!verdict.ok) {
      return refused(
        fill(messages.counter.udhaarLimitReached, {
          owed: formatMoney(verdict.owedMinor, input.currency),
          limit: formatMoney(verdict.limitMinor, input.currency),
          bill: formatMoney(verdict.billUdhaarMinor, input.currency),
        }),
      );
    }
  }

  let saved: SavedBill;
  try {
    saved = await save(checkoutRequestOf(input, totals), { now: deps.now, uuid: deps.uuid });
  } catch (e) {
    // Nothing of this sale is recorded: the counter stays as it was for another try.
    return refused(saveFailureText(e));
  }

  // The bill row is written: the sale is recorded whatever follows, so the cart goes and
  // the receipt comes, and the same sale can never be saved a second time.
  const sale: LastSale = {
    saved,
    ctx: {
      expiries: expiriesOf(input.remembered),
      partyName: credit ? (input.customer?.name ?? null) : null,
    },
  };
  const effects: CheckoutEffect[] = [{ kind: 'receipt', sale }];
  let pendingCount: number;
  try {
    pendingCount = await countPending();
  } catch (e) {
    return { kind: 'saved', sale, pendingCount: null, message: errorMessage(e), effects };
  }
  if (input.autoPrint) effects.push({ kind: 'print', delayMs: PRINT_DELAY_MS });
  if (input.online) effects.push({ kind: 'sync', silent: true });
  return { kind: 'saved', sale, pendingCount, message: null, effects };
}

/** The last bill the store holds, as a sale the screen can show and reprint after a restart. */
export async function readLastSale(): Promise<LastSale | null> {
  const last = await readLastBill<BillRow, BillLineRow>();
  if (!last) return null;
  const { bill, lines } = last;
  return {
    saved: { billId: bill.id, provisionalNo: bill.provisional_no, bill, lines },
    ctx: { expiries: last.expiries, partyName: last.partyName },
  };
}
