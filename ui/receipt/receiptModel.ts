// The receipt as data: every text already formatted, every hidden or empty part
// already left out, so the view only lays it out. Pure: no store, no clock.
import { formatAmount, formatCount } from '../text/money';

export type ReceiptLook = 'classic' | 'table';
export type PaperWidth = 58 | 80;

/** The twelve show flags of a sale bill format, in a fixed order. */
export const SHOW_FLAGS = [
  'shop_address',
  'shop_phone',
  'shop_tax_ids',
  'shop_licence',
  'cust_name',
  'item_batch',
  'tot_discount',
  'tot_tax',
  'tot_cash_given',
  'tot_method',
  'foot_note',
  'foot_terms',
] as const;

export type ShowFlag = (typeof SHOW_FLAGS)[number];

export interface BillFormat {
  look: ReceiptLook;
  show: Record<ShowFlag, boolean>;
}

/** The bill columns the receipt reads; a saved `bills` row fits as it is. */
export interface ReceiptBillRow {
  provisional_no: string;
  created_at_utc: string;
  billing_name: string | null;
  notes: string | null;
  payment_method: string;
  subtotal_minor: number;
  discount_minor: number;
  tax_minor: number;
  total_minor: number;
  paid_minor: number;
  currency_code: string;
  cash_given_minor: number | null;
  change_minor: number | null;
}

/** The line columns the receipt reads; a saved `bill_lines` row fits as it is. */
export interface ReceiptBillLineRow {
  product_name: string;
  batch_id: string;
  batch_no: string;
  qty: number;
  unit_price_minor: number;
  line_total_minor: number;
}

/** What checkout hands over: the bill row and its line rows in saved order. */
export interface ReceiptSavedBill {
  bill: ReceiptBillRow;
  lines: readonly ReceiptBillLineRow[];
}

export interface ReceiptContext {
  /** batch id → `exp_date` (YYYY-MM-DD) */
  expiries: ReadonlyMap<string, string> | Readonly<Record<string, string>>;
  /** the credit customer's name, or null */
  partyName: string | null;
}

/** The shop row fields printed on a receipt; the local `org` row fits as it is. */
export interface ReceiptShopRow {
  address?: string | null;
  phone?: string | null;
  drug_licence_no?: string | null;
  ntn?: string | null;
  strn?: string | null;
  receipt_footer?: string | null;
  terms_text?: string | null;
}

export interface ReceiptLine {
  name: string;
  batch?: string;
  qty: string;
  rate: string;
  amount: string;
}

export type ReceiptStatus = 'PAID - Thank you!' | 'PARTIAL PAYMENT' | 'CREDIT';

/** Optional fields are absent (never empty) when they are not to print. */
export interface ReceiptModel {
  headerLines: string[];
  billNo: string;
  customer?: string;
  remark?: string;
  lines: ReceiptLine[];
  itemCount: string;
  qtyTotal: string;
  subtotal: string;
  discount?: string;
  tax?: string;
  total: string;
  received?: { label: string; value: string };
  change?: string;
  status: ReceiptStatus;
  terms: string[];
  footer?: string;
}

const DEFAULT_FOOTER = 'Thank you for your business';

// Codes without a name (a credit sale's `other`, anything unknown) print plain "Received".
const METHOD_NAMES: ReadonlyMap<string, string> = new Map([
  ['cash', 'Cash'],
  ['card', 'Card'],
  ['jazzcash', 'JazzCash'],
  ['easypaisa', 'Easypaisa'],
  ['bank_transfer', 'Bank transfer'],
]);

function allShown(): Record<ShowFlag, boolean> {
  const show = {} as Record<ShowFlag, boolean>;
  for (const flag of SHOW_FLAGS) show[flag] = true;
  return show;
}

/** The format of a shop that has none stored: classic, every part shown. */
export const DEFAULT_BILL_FORMAT: Readonly<BillFormat> = Object.freeze({
  look: 'classic',
  show: Object.freeze(allShown()),
});

export function parseBillFormat(lookText: string | null | undefined, showText: string | null | undefined): BillFormat {
  const look: ReceiptLook = lookText === 'table' ? 'table' : 'classic';
  let source: Record<string, unknown> = {};
  if (showText != null && showText !== '') {
    try {
      const parsed: unknown = JSON.parse(showText);
      if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) {
        source = parsed as Record<string, unknown>;
      }
    } catch {
      // A damaged stored format must never hide parts of the receipt.
    }
  }
  const show = allShown();
  for (const flag of SHOW_FLAGS) {
    if (Object.hasOwn(source, flag) && source[flag] === false) show[flag] = false;
  }
  return { look, show };
}

/** Narrow paper has no room for the four-column table. */
export function effectiveLook(format: BillFormat, paperWidth: PaperWidth): ReceiptLook {
  return paperWidth === 58 ? 'classic' : format.look;
}

function present(text: string | null | undefined): string | null {
  const t = (text ?? '').trim();
  return t === '' ? null : t;
}

/** Header lines under the shop's name; the caller has already removed hidden fields. */
export function shopHeaderLines(shop: ReceiptShopRow | null | undefined): string[] {
  if (!shop) return [];
  const lines: string[] = [];
  const address = present(shop.address);
  if (address) lines.push(address);
  const phone = present(shop.phone);
  if (phone) lines.push(`Ph: ${phone}`);
  const ids: string[] = [];
  const licence = present(shop.drug_licence_no);
  if (licence) ids.push(`DL: ${licence}`);
  const ntn = present(shop.ntn);
  if (ntn) ids.push(`NTN: ${ntn}`);
  const strn = present(shop.strn);
  if (strn) ids.push(`STRN: ${strn}`);
  if (ids.length > 0) lines.push(ids.join(' · '));
  return lines;
}

const EXPIRY_PREFIX = /^(\d{4})-(\d{2})-(\d{2})/;

/** Batch number with its expiry month, e.g. "B12 07/26"; null when there is no number. */
export function batchLabel(batchNo: string | null | undefined, expiry: string | null | undefined): string | null {
  const no = present(batchNo);
  if (!no) return null;
  const m = expiry ? EXPIRY_PREFIX.exec(expiry) : null;
  return m ? `${no} ${m[2]}/${m[1].slice(2)}` : no;
}

/** The table look sets the expiry apart: "B12 07/26" reads "B12 · 07/26". */
export function tableBatchText(label: string): string {
  return label.replace(/\s+(\d{2}\/\d{2})$/, ' · $1');
}

function expiryOf(expiries: ReceiptContext['expiries'] | undefined, batchId: string): string | null {
  if (!expiries) return null;
  if (expiries instanceof Map) return expiries.get(batchId) ?? null;
  const record = expiries as Readonly<Record<string, string>>;
  return Object.hasOwn(record, batchId) ? record[batchId] : null;
}

function nonBlank(text: string | null | undefined): text is string {
  return text != null && text.trim() !== '';
}

export function buildReceipt(
  saved: ReceiptSavedBill,
  shop: ReceiptShopRow | null | undefined,
  format: BillFormat,
  ctx: ReceiptContext,
): ReceiptModel {
  const { bill, lines } = saved;
  const show = format.show;

  let headerShop: ReceiptShopRow | null = null;
  if (shop) {
    headerShop = { ...shop };
    if (!show.shop_address) delete headerShop.address;
    if (!show.shop_phone) delete headerShop.phone;
    if (!show.shop_licence) delete headerShop.drug_licence_no;
    if (!show.shop_tax_ids) {
      delete headerShop.ntn;
      delete headerShop.strn;
    }
  }

  const model: ReceiptModel = {
    headerLines: shopHeaderLines(headerShop),
    billNo: bill.provisional_no,
    lines: [],
    itemCount: formatCount(lines.length),
    qtyTotal: '',
    subtotal: formatAmount(bill.subtotal_minor),
    total: `${bill.currency_code} ${formatAmount(bill.total_minor)}`,
    status: 'CREDIT',
    terms: [],
  };

  if (show.cust_name) {
    const customer = nonBlank(bill.billing_name) ? bill.billing_name : ctx.partyName;
    if (nonBlank(customer)) model.customer = customer;
  }
  if (nonBlank(bill.notes)) model.remark = bill.notes;

  let qtyTotal = 0;
  for (const line of lines) {
    qtyTotal += line.qty;
    const item: ReceiptLine = {
      name: line.product_name,
      qty: formatCount(line.qty),
      rate: formatAmount(line.unit_price_minor),
      amount: formatAmount(line.line_total_minor),
    };
    if (show.item_batch) {
      const label = batchLabel(line.batch_no, expiryOf(ctx.expiries, line.batch_id));
      if (label) item.batch = label;
    }
    model.lines.push(item);
  }
  model.qtyTotal = formatCount(qtyTotal);

  if (show.tot_discount && bill.discount_minor > 0) model.discount = formatAmount(bill.discount_minor);
  if (show.tot_tax && bill.tax_minor > 0) model.tax = formatAmount(bill.tax_minor);

  const hasChange = bill.cash_given_minor != null && (bill.change_minor ?? 0) > 0;
  if (bill.paid_minor > 0) {
    const methodName = show.tot_method ? METHOD_NAMES.get(bill.payment_method) : undefined;
    const showCash = show.tot_cash_given && hasChange;
    model.received = {
      label: methodName ? `Received · ${methodName}` : 'Received',
      value: formatAmount(showCash ? (bill.cash_given_minor as number) : bill.paid_minor),
    };
    if (showCash) model.change = formatAmount(bill.change_minor as number);
  }

  model.status =
    bill.paid_minor >= bill.total_minor ? 'PAID - Thank you!' : bill.paid_minor > 0 ? 'PARTIAL PAYMENT' : 'CREDIT';

  if (show.foot_terms) {
    model.terms = (shop?.terms_text ?? '')
      .split(/\r\n|\r|\n/)
      .map((t) => t.trim())
      .filter((t) => t !== '');
  }
  if (show.foot_note) model.footer = present(shop?.receipt_footer) ?? DEFAULT_FOOTER;

  return model;
}

// Short month names of the en-PK locale data (CLDR, as both the system ICU and
// Node's carry it), fixed here so a receipt reads the same on every machine.
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sept', 'Oct', 'Nov', 'Dec'];

const pad2 = (n: number): string => String(n).padStart(2, '0');

/**
 * The bill's date and time as printed, e.g. "05-Mar-2025 07:07 pm", in the
 * computer's local time zone unless an offset east of UTC (minutes) is given.
 * Text that is not a time is printed as it stands.
 */
export function formatReceiptDateTime(createdAtUtc: string, utcOffsetMinutes?: number): string {
  const ms = Date.parse(createdAtUtc);
  if (Number.isNaN(ms)) return createdAtUtc;
  const offset = utcOffsetMinutes ?? -new Date(ms).getTimezoneOffset();
  const t = new Date(ms + offset * 60_000);
  const hour = t.getUTCHours();
  const date = `${pad2(t.getUTCDate())}-${MONTHS[t.getUTCMonth()]}-${String(t.getUTCFullYear()).padStart(4, '0')}`;
  const time = `${pad2(hour % 12 === 0 ? 12 : hour % 12)}:${pad2(t.getUTCMinutes())} ${hour < 12 ? 'am' : 'pm'}`;
  return `${date} ${time}`;
}
