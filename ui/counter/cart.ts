// Cart rules: quantities, allocation over a product's batches earliest expiry first,
// display grouping, totals, payment figures and money text. Pure: no store, no clock.
import type { HeldLine } from '../store/heldCarts';

/** A batch of a product that can be sold now, as the product search returns it. */
export interface SellableBatch {
  batch_id: string;
  batch_no: string;
  exp_date: string;
  qty_remaining: number;
  sale_price_minor: number;
  currency_code: string;
}

/** A line of the cart: what a held cart keeps of it, and the stock it may not pass. */
export interface CartLine extends HeldLine {
  maxQty: number;
}

export type Cart = readonly CartLine[];

/** Product id → the batch list the search gave when the product was last added. */
export type BatchMemory = ReadonlyMap<string, readonly SellableBatch[]>;
export const EMPTY_BATCH_MEMORY: BatchMemory = new Map();

export interface BillTotals {
  subtotalMinor: number;
  discountMinor: number;
  taxMinor: number;
  totalMinor: number;
}

export type PaymentMethod = 'cash' | 'card' | 'jazzcash' | 'easypaisa' | 'udhaar';
/** Codes the figures below understand; `bank_transfer` is known to receipts only. */
export type PaymentCode = PaymentMethod | 'bank_transfer';
export const COUNTER_METHODS: readonly PaymentMethod[] = ['cash', 'card', 'jazzcash', 'easypaisa', 'udhaar'];

export type QtyParse = { kind: 'revert' } | { kind: 'remove' } | { kind: 'commit'; qty: number };

export interface ProductRef {
  id: string;
  name: string;
}

/** What `addProduct` needs of a search match. */
export interface AddableProduct extends ProductRef {
  batches: readonly SellableBatch[];
}

export type LineChange = { value: number } | { step: -1 | 1 };

export function parseQtyText(text: string): QtyParse {
  const t = text.trim();
  if (t === '') return { kind: 'revert' };
  const m = /^\d+/.exec(t);
  if (!m) return { kind: 'revert' };
  const n = Number.parseInt(m[0], 10);
  // A number past exact whole numbers still asks for more than any stock: allocation caps it.
  if (!Number.isSafeInteger(n)) return { kind: 'commit', qty: Number.MAX_SAFE_INTEGER };
  return n === 0 ? { kind: 'remove' } : { kind: 'commit', qty: n };
}

export function totalStock(batches: readonly SellableBatch[]): number {
  let sum = 0;
  for (const b of batches) sum += b.qty_remaining;
  return sum;
}

export function productQtyInCart(cart: Cart, productId: string): number {
  let sum = 0;
  for (const l of cart) if (l.productId === productId) sum += l.qty;
  return sum;
}

export function qtyBeforeLine(cart: Cart, batchId: string, typedQty: number): number {
  const idx = cart.findIndex((l) => l.batchId === batchId);
  if (idx < 0) return typedQty;
  const productId = cart[idx].productId;
  let before = 0;
  for (let i = 0; i < idx; i++) if (cart[i].productId === productId) before += cart[i].qty;
  return before + typedQty;
}

export function allocateProduct(
  cart: Cart,
  product: ProductRef,
  batches: readonly SellableBatch[],
  requestedQty: number,
): CartLine[] {
  const first = cart.findIndex((l) => l.productId === product.id);
  const position = first < 0 ? cart.length : first;
  let left = Math.min(requestedQty, totalStock(batches));
  const fresh: CartLine[] = [];
  for (const b of batches) {
    if (left <= 0) break;
    const take = Math.min(left, b.qty_remaining);
    left -= take;
    fresh.push({
      productId: product.id,
      productName: product.name,
      batchId: b.batch_id,
      batchNo: b.batch_no,
      qty: take,
      unitPriceMinor: b.sale_price_minor,
      maxQty: b.qty_remaining,
    });
  }
  return [
    ...cart.slice(0, position),
    ...fresh,
    ...cart.slice(position).filter((l) => l.productId !== product.id),
  ];
}

export function rememberBatches(
  memory: BatchMemory,
  productId: string,
  batches: readonly SellableBatch[],
): BatchMemory {
  const next = new Map(memory);
  next.set(productId, batches);
  return next;
}

/** Every add raises the product by one unit, spread again from the earliest batch. */
export function addProduct(
  cart: Cart,
  memory: BatchMemory,
  match: AddableProduct,
): { cart: CartLine[]; memory: BatchMemory } {
  if (match.batches.length === 0) return { cart: [...cart], memory };
  const remembered = rememberBatches(memory, match.id, match.batches);
  const next = allocateProduct(cart, match, match.batches, productQtyInCart(cart, match.id) + 1);
  return { cart: next, memory: remembered };
}

// A line always comes from an add, so its list is remembered; should it not be, the
// product's own lines stand in for it rather than letting the product vanish.
function batchesFor(cart: Cart, memory: BatchMemory, productId: string): readonly SellableBatch[] {
  const known = memory.get(productId);
  if (known) return known;
  return cart
    .filter((l) => l.productId === productId)
    .map((l) => ({
      batch_id: l.batchId,
      batch_no: l.batchNo,
      exp_date: '',
      qty_remaining: l.maxQty,
      sale_price_minor: l.unitPriceMinor,
      currency_code: 'PKR',
    }));
}

export function changeLine(cart: Cart, memory: BatchMemory, batchId: string, change: LineChange): CartLine[] {
  const line = cart.find((l) => l.batchId === batchId);
  if (!line) return [...cart];
  let requested: number;
  if ('value' in change) {
    if (change.value <= 0) return cart.filter((l) => l.batchId !== batchId);
    requested = qtyBeforeLine(cart, batchId, change.value);
  } else {
    requested = productQtyInCart(cart, line.productId) + change.step;
  }
  return allocateProduct(
    cart,
    { id: line.productId, name: line.productName },
    batchesFor(cart, memory, line.productId),
    requested,
  );
}

export function isAtStockCap(cart: Cart, memory: BatchMemory, line: CartLine): boolean {
  return productQtyInCart(cart, line.productId) >= totalStock(batchesFor(cart, memory, line.productId));
}

/** Display order: products grouped, the product first added most recently on top. */
export function groupNewestFirst(cart: Cart): CartLine[] {
  const groups = new Map<string, CartLine[]>();
  for (const l of cart) {
    const g = groups.get(l.productId);
    if (g) g.push(l);
    else groups.set(l.productId, [l]);
  }
  return [...groups.values()].reverse().flat();
}

/** Batch id → expiry date over every remembered list, for the receipt. */
export function expiriesOf(memory: BatchMemory): Record<string, string> {
  const out: Record<string, string> = {};
  for (const list of memory.values()) for (const b of list) out[b.batch_id] = b.exp_date;
  return out;
}

export function lineTotalMinor(qty: number, unitPriceMinor: number): number {
  return qty * unitPriceMinor;
}

export function computeTotals(
  lines: readonly { qty: number; unitPriceMinor: number }[],
  discountRequestMinor: number,
): BillTotals {
  let subtotal = 0;
  for (const l of lines) subtotal += lineTotalMinor(l.qty, l.unitPriceMinor);
  const discount = Math.min(Math.max(discountRequestMinor, 0), subtotal);
  const tax = 0;
  return { subtotalMinor: subtotal, discountMinor: discount, taxMinor: tax, totalMinor: subtotal - discount + tax };
}

export function amountPaid(method: PaymentCode, receivedMinor: number, totalMinor: number): number {
  if (method === 'udhaar') return 0;
  if (method === 'cash' && receivedMinor > 0) return Math.min(receivedMinor, totalMinor);
  return totalMinor;
}

export function shortfallMinor(method: PaymentCode, receivedMinor: number, totalMinor: number): number {
  if (method === 'cash' && receivedMinor > 0 && receivedMinor < totalMinor) return totalMinor - receivedMinor;
  return 0;
}

export function changeDue(receivedMinor: number, totalMinor: number): number {
  return Math.max(0, receivedMinor - totalMinor);
}

/**
 * The most a money field takes: PKR 1,000,000,000.00. Far beyond any sale at a counter,
 * and far below where sums of minor units stop being exact.
 */
export const MONEY_FIELD_MAX_MINOR = 100_000_000_000;

/**
 * Whether typed money reads as a number beyond `MONEY_FIELD_MAX_MINOR` either way ("1e20",
 * fifteen nines, "1e400"). The field refuses such an amount; text without a number is not
 * refused here (it reads as 0).
 */
export function moneyTextTooLarge(text: string): boolean {
  const major = Number.parseFloat(text);
  if (Number.isNaN(major)) return false;
  // parseFloat reads "Infinity" too, which is no decimal number.
  if (!Number.isFinite(major)) return /^\s*[-+]?\.?\d/.test(text);
  return Math.abs(Math.round(major * 100)) > MONEY_FIELD_MAX_MINOR;
}

/** Typed major units to minor units: the leading decimal number, ×100, halves upwards. */
export function parseMoneyText(text: string): number {
  const major = Number.parseFloat(text);
  if (!Number.isFinite(major)) return 0;
  const minor = Math.round(major * 100);
  if (!Number.isFinite(minor)) return 0;
  return minor === 0 ? 0 : minor; // no negative zero
}
