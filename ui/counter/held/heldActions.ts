// The two actions of the held list against the store: hold the cart in hand, and bring a
// held one back checked against today's catalog.
import { errorMessage } from '../../host';
import { fill, messages } from '../../text/messages';
import { catalogNow, dropHeldCart, holdCart, type HeldCart } from '../../store/heldCarts';
import { computeTotals, type CartLine } from '../cart';
import { groupSearchRows, todayUtc } from '../search';
import type { ProductSearchRow } from '../../store/catalog';
import { cleanLabel, HELD_CARTS_MAX } from './heldRules';
import { heldLinesOf, recallCart, type Recalled } from './recall';

const T = messages.held;

export type HoldOutcome = { ok: true; message: string } | { ok: false; message: string };

export async function holdInHand(input: {
  cart: readonly CartLine[];
  labelText: string;
  userId: string;
  now?: Date;
  uuid?: () => string;
  maxCarts?: number;
}): Promise<HoldOutcome> {
  const label = cleanLabel(input.labelText);
  const maxCarts = input.maxCarts ?? HELD_CARTS_MAX;
  try {
    const r = await holdCart({
      id: (input.uuid ?? (() => crypto.randomUUID()))(),
      userId: input.userId,
      label,
      lines: heldLinesOf(input.cart),
      totalMinor: computeTotals(input.cart, 0).totalMinor,
      heldAt: input.now ?? new Date(),
      maxCarts,
    });
    if (r.ok) return { ok: true, message: fill(T.held, { label: label ?? T.noLabel }) };
    return { ok: false, message: r.reason === 'limit' ? fill(T.limitReached, { n: maxCarts }) : T.noShop };
  } catch (e) {
    return { ok: false, message: fill(T.holdFailed, { error: errorMessage(e) }) };
  }
}

export type RecallOutcome = { ok: true; recalled: Recalled } | { ok: false; message: string };

/** Checks a held cart against the catalog and takes it off the list. */
export async function recallHeld(held: HeldCart, userId: string, now: Date = new Date()): Promise<RecallOutcome> {
  try {
    const productIds = [...new Set(held.lines.map((l) => l.productId))];
    const batchIds = [...new Set(held.lines.map((l) => l.batchId))];
    const { products, batches } = await catalogNow<ProductSearchRow>(productIds, batchIds);
    const today = todayUtc(now);
    const recalled = recallCart(held.lines, groupSearchRows(products, today), batches, today);
    // Taken off only once it is checked: a failure above leaves it on the list.
    await dropHeldCart(held.id, userId);
    return { ok: true, recalled };
  } catch (e) {
    return { ok: false, message: fill(T.recallFailed, { error: errorMessage(e) }) };
  }
}
