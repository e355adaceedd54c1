// Bringing a held cart back: each product is allocated again from today's stock, earliest
// expiry first, and every way in which the cart no longer matches what was held is said
// on the line it concerns. Pure: the catalog as it stands now comes in.
import { allocateProduct, rememberBatches, EMPTY_BATCH_MEMORY, type BatchMemory, type CartLine } from '../cart';
import type { ProductMatch } from '../search';
import type { BatchNowRow, HeldLine } from '../../store/heldCarts';

export type LineNote =
  | { kind: 'price'; wasMinor: number; nowMinor: number }
  | { kind: 'expired' | 'soldOut' | 'batchGone'; batchNo: string }
  | { kind: 'short'; heldQty: number; gotQty: number };

export type LeftOut = { kind: 'gone' | 'noStock'; productName: string };

export interface Recalled {
  cart: CartLine[];
  memory: BatchMemory;
  /** Batch id of a recalled line → what changed since the cart was held. */
  notes: Map<string, LineNote[]>;
  leftOut: LeftOut[];
}

/** Why a held batch gives nothing today, or null when it still sells. */
function batchTrouble(held: HeldLine, now: BatchNowRow | undefined, today: string): LineNote | null {
  if (!now || Number(now.is_active) !== 1) return { kind: 'batchGone', batchNo: held.batchNo };
  if (now.exp_date < today) return { kind: 'expired', batchNo: held.batchNo };
  if (!(Number(now.qty_remaining) > 0)) return { kind: 'soldOut', batchNo: held.batchNo };
  return null;
}

export function recallCart(
  held: readonly HeldLine[],
  products: readonly ProductMatch[],
  batchesNow: readonly BatchNowRow[],
  today: string,
): Recalled {
  const byProduct = new Map<string, HeldLine[]>();
  for (const l of held) {
    const list = byProduct.get(l.productId);
    if (list) list.push(l);
    else byProduct.set(l.productId, [l]);
  }
  const batchNow = new Map(batchesNow.map((b) => [b.id, b]));
  let cart: CartLine[] = [];
  let memory: BatchMemory = EMPTY_BATCH_MEMORY;
  const notes = new Map<string, LineNote[]>();
  const leftOut: LeftOut[] = [];
  const note = (batchId: string, n: LineNote) => notes.set(batchId, [...(notes.get(batchId) ?? []), n]);

  for (const [productId, lines] of byProduct) {
    const wanted = lines.reduce((sum, l) => sum + l.qty, 0);
    const match = products.find((p) => p.id === productId);
    if (!match) {
      leftOut.push({ kind: 'gone', productName: lines[0].productName });
      continue;
    }
    if (match.batches.length === 0) {
      leftOut.push({ kind: 'noStock', productName: lines[0].productName });
      continue;
    }
    memory = rememberBatches(memory, productId, match.batches);
    cart = allocateProduct(cart, match, match.batches, wanted);
    const fresh = cart.filter((l) => l.productId === productId);
    const first = fresh[0];
    for (const l of fresh) {
      // A batch held at its own price compares with that; a batch new to the cart with
      // what the customer was quoted for the product's first held line.
      const was = lines.find((h) => h.batchId === l.batchId)?.unitPriceMinor ?? lines[0].unitPriceMinor;
      if (was !== l.unitPriceMinor) note(l.batchId, { kind: 'price', wasMinor: was, nowMinor: l.unitPriceMinor });
    }
    const taken = new Set(fresh.map((l) => l.batchId));
    for (const h of lines) {
      if (taken.has(h.batchId)) continue;
      const trouble = batchTrouble(h, batchNow.get(h.batchId), today);
      if (trouble) note(first.batchId, trouble);
    }
    const got = fresh.reduce((sum, l) => sum + l.qty, 0);
    if (got < wanted) note(first.batchId, { kind: 'short', heldQty: wanted, gotQty: got });
  }
  return { cart, memory, notes, leftOut };
}

/** The lines of a cart as they are held. */
export function heldLinesOf(cart: readonly CartLine[]): HeldLine[] {
  return cart.map((l) => ({
    productId: l.productId,
    productName: l.productName,
    batchId: l.batchId,
    batchNo: l.batchNo,
    qty: l.qty,
    unitPriceMinor: l.unitPriceMinor,
  }));
}
