// Carts put on hold at the counter: one row per cart, its lines as one JSON text, so that
// holding is a single statement. Rows belong to the current shop and to one user, and
// never leave this counter.
import { openStore, shopScope, nowIso, type SqlValue } from './index';

/** One held line as it was in the cart when held. */
export interface HeldLine {
  productId: string;
  productName: string;
  batchId: string;
  batchNo: string;
  qty: number;
  unitPriceMinor: number;
}

export interface HeldCart {
  id: string;
  label: string | null;
  lines: HeldLine[];
  lineCount: number;
  totalMinor: number;
  currencyCode: string;
  heldAtUtc: string;
}

export interface HoldInput {
  id: string;
  userId: string;
  label: string | null;
  lines: readonly HeldLine[];
  totalMinor: number;
  heldAt: Date;
  /** Holding is refused once this many carts of the user are held. */
  maxCarts: number;
}

export type HoldResult = { ok: true } | { ok: false; reason: 'limit' | 'no-shop' };

const SHOP = `(SELECT id FROM org WHERE id = ${shopScope('id')} LIMIT 1)`;

// The count guard sits in the insert itself, so two quick presses cannot both slip under it.
const HOLD =
  'INSERT INTO held_carts (id, org_id, user_id, label, lines_json, line_count, total_minor, currency_code, held_at_utc) ' +
  `SELECT $1, ${SHOP}, $2, $3, $4, $5, $6, (SELECT currency_code FROM org WHERE id = ${shopScope('id')} LIMIT 1), $7 ` +
  `WHERE ${SHOP} IS NOT NULL AND (SELECT COUNT(*) FROM held_carts WHERE org_id = ${SHOP} AND user_id = $2) < $8`;

export async function holdCart(input: HoldInput): Promise<HoldResult> {
  const db = await openStore();
  const values: SqlValue[] = [
    input.id,
    input.userId,
    input.label,
    JSON.stringify(input.lines),
    input.lines.length,
    input.totalMinor,
    nowIso(input.heldAt),
    input.maxCarts,
  ];
  const r = await db.execute(HOLD, values);
  if (r.rowsAffected === 1) return { ok: true };
  const shops = await db.select(`SELECT 1 FROM org WHERE id = ${shopScope('id')} LIMIT 1`);
  return { ok: false, reason: shops.length === 0 ? 'no-shop' : 'limit' };
}

interface HeldRow {
  id: string;
  label: string | null;
  lines_json: string;
  line_count: number;
  total_minor: number;
  currency_code: string;
  held_at_utc: string;
}

function parseLines(text: string): HeldLine[] {
  try {
    const v = JSON.parse(text) as unknown;
    if (!Array.isArray(v)) return [];
    return v.filter(
      (l): l is HeldLine =>
        typeof l === 'object' && l !== null &&
        typeof l.productId === 'string' && typeof l.productName === 'string' &&
        typeof l.batchId === 'string' && typeof l.batchNo === 'string' &&
        Number.isSafeInteger(l.qty) && l.qty > 0 && Number.isSafeInteger(l.unitPriceMinor),
    );
  } catch {
    return [];
  }
}

/** The user's held carts in the current shop, oldest first. */
export async function listHeldCarts(userId: string): Promise<HeldCart[]> {
  const db = await openStore();
  const rows = await db.select<HeldRow>(
    'SELECT id, label, lines_json, line_count, total_minor, currency_code, held_at_utc FROM held_carts ' +
      `WHERE user_id = $1 AND org_id = ${shopScope('org_id')} ORDER BY held_at_utc, id`,
    [userId],
  );
  return rows.map((r) => ({
    id: r.id,
    label: r.label,
    lines: parseLines(r.lines_json),
    lineCount: Number(r.line_count),
    totalMinor: Number(r.total_minor),
    currencyCode: r.currency_code,
    heldAtUtc: r.held_at_utc,
  }));
}

/** Takes a held cart off the list; false when it was already gone. */
export async function dropHeldCart(id: string, userId: string): Promise<boolean> {
  const db = await openStore();
  const r = await db.execute('DELETE FROM held_carts WHERE id = $1 AND user_id = $2', [id, userId]);
  return r.rowsAffected === 1;
}

export interface BatchNowRow {
  id: string;
  product_id: string;
  exp_date: string;
  qty_remaining: number;
  sale_price_minor: number;
  is_active: number;
}

const placeholders = (n: number, from = 1) => Array.from({ length: n }, (_, i) => `$${i + from}`).join(', ');

/**
 * The active products among `productIds` with their active batches, in the columns and
 * order of the product search's rows (`P`), and the held batches as they stand now,
 * sellable or not.
 */
export async function catalogNow<P extends object>(
  productIds: readonly string[],
  batchIds: readonly string[],
): Promise<{ products: P[]; batches: BatchNowRow[] }> {
  if (productIds.length === 0) return { products: [], batches: [] };
  const db = await openStore();
  const products = await db.select<P>(
    'SELECT p.id, p.name, p.salt, b.id AS batch_id, b.batch_no, b.exp_date, b.qty_remaining, b.sale_price_minor, b.currency_code ' +
      'FROM products p LEFT JOIN batches b ON b.product_id = p.id AND b.is_active = 1 ' +
      `WHERE p.is_active = 1 AND p.org_id = ${shopScope('p.org_id')} AND p.id IN (${placeholders(productIds.length)}) ` +
      'ORDER BY p.name, p.rowid, b.rowid',
    [...productIds],
  );
  const batches =
    batchIds.length === 0
      ? []
      : await db.select<BatchNowRow>(
          'SELECT id, product_id, exp_date, qty_remaining, sale_price_minor, is_active FROM batches ' +
            `WHERE org_id = ${shopScope('org_id')} AND id IN (${placeholders(batchIds.length)})`,
          [...batchIds],
        );
  return { products, batches };
}
