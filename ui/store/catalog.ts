// The catalog's search statements: products by name, salt or barcode with their active
// batches, and credit customers by name or phone.
import { openStore, type SqlValue } from './index';

export const CUSTOMER_SEARCH_LIMIT = 10;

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

export interface CustomerRow {
  id: string;
  type: string;
  name: string;
  phone: string | null;
  credit_limit_minor: number | null;
  /** What the customer owes now, when the search read it. */
  owed_minor?: number;
}

/** Matches the term literally anywhere: `\`, `%` and `_` are escaped with a backslash. */
export function likePattern(term: string): string {
  return '%' + term.replace(/[\\%_]/g, (c) => '\\' + c) + '%';
}

// Same rows, same order as the plain join of products and their active batches ordered
// by name and cut at 200 rows. Run as such, that join walks the name index and reads
// every product row by row when few of them match. Instead:
// - A term with a piece of three characters or more ($3, as `textIndexQuery` makes it)
//   takes its candidates from products_search, three-character pieces of names and salts
//   (any case folded). A term of two printable ASCII characters ($4, lowered) takes the
//   products of every piece that starts with it: names and salts are indexed with a mark
//   after their last character, so a pair that ends one starts a piece too, and the
//   index's list of pieces is read by range. Either way a superset of what the LIKE
//   matches, which the full condition narrows.
// - The index is keyed by each product's place in name order (products_by_name), so the
//   candidates come in name order and the first 200 products that pass the condition are
//   the ordered part of the answer (each gives at least one row), however many
//   candidates there are. Products written since the places were given (above
//   `ordered_through`, or listed as stale) are checked one by one, and so are the
//   products with the term as their barcode; `orderCatalog` gives places anew once those
//   are many.
// - Any other term walks the first 2,000 names; when they do not give 200 rows, every
//   product is read.
// Where every product is read, the "+" keeps the planner from walking the name index to
// avoid the sort. Ties of equal names and a product's batches keep table order (rowid),
// which is the order the plain join gives them through the name and product indexes.
const SEARCH_HEAD_NAMES = 2000;
/** Products written since their places were given, beyond which `orderCatalog` gives them anew. */
const SEARCH_UNORDERED_LIMIT = 1000;
const MATCH = "p.is_active = 1 AND (p.name LIKE $1 ESCAPE '\\' OR p.salt LIKE $1 ESCAPE '\\' OR p.barcode = $2)";
// Named one by one: a nested join would otherwise name them after their tables.
const ROW =
  'p.id AS id, p.name AS name, p.salt AS salt, b.id AS batch_id, b.batch_no AS batch_no, b.exp_date AS exp_date, ' +
  'b.qty_remaining AS qty_remaining, b.sale_price_minor AS sale_price_minor, b.currency_code AS currency_code';
// The pieces that start with the pair, as one query of the text index; a piece of control
// characters that no name holds when there is none.
const PAIR_PIECES = `(SELECT coalesce('"' || group_concat(replace(term, '"', '""'), '" OR "') || '"', '"' || char(1, 1, 1) || '"')
      FROM products_search_terms WHERE term >= $4 AND term < $4 || char(1114111))`;
const withBatches = (from: string) =>
  `SELECT ${ROW} FROM ${from} JOIN products p ON p.rowid = m.r LEFT JOIN batches b ON b.product_id = p.id AND b.is_active = 1
ORDER BY m.name, m.r, b.rowid LIMIT 200`;

/** A term the index takes: its first 200 candidates in name order, and the products checked one by one. */
export const PRODUCT_SEARCH_INDEX_SQL = `WITH c AS MATERIALIZED (
  SELECT r, name FROM (
    SELECT p.rowid AS r, p.name AS name FROM products_search s
    JOIN products_by_name o ON o.place = s.rowid JOIN products p ON p.rowid = o.product_rowid
    WHERE products_search MATCH (CASE WHEN $3 != '' THEN $3 ELSE ${PAIR_PIECES} END)
      AND o.product_rowid NOT IN (SELECT product_rowid FROM products_order_stale) AND ${MATCH}
    ORDER BY s.rowid LIMIT 200)
  UNION ALL SELECT p.rowid, p.name FROM products p WHERE p.rowid > coalesce((SELECT ordered_through FROM products_order), 0) AND ${MATCH}
  UNION ALL SELECT p.rowid, p.name FROM products_order_stale st CROSS JOIN products p ON p.rowid = st.product_rowid WHERE ${MATCH}
  UNION ALL SELECT p.rowid, p.name FROM products p WHERE p.barcode = $2 AND ${MATCH}
),
m AS MATERIALIZED (SELECT DISTINCT r, name FROM c ORDER BY name, r LIMIT 200)
${withBatches('m')}`;

/** The first names: 200 rows when they settle the answer, fewer when they do not. */
export const PRODUCT_SEARCH_EARLY_SQL = `SELECT ${ROW}
FROM products p LEFT JOIN batches b ON b.product_id = p.id AND b.is_active = 1
WHERE p.name <= (SELECT name FROM products ORDER BY name LIMIT 1 OFFSET ${SEARCH_HEAD_NAMES - 1}) AND ${MATCH}
ORDER BY p.name, p.rowid, b.rowid LIMIT 200`;

/** Every product read: a term the index cannot take. */
export const PRODUCT_SEARCH_ALL_SQL = `WITH m AS MATERIALIZED (
  SELECT p.rowid AS r, p.name FROM products p WHERE ${MATCH} ORDER BY +p.name, p.rowid LIMIT 200
)
${withBatches('m')}`;

/**
 * Asks for the places in name order to be given anew when enough products were written
 * since the last time: one statement, so all or nothing. Under a second for 100,000 products.
 */
const ORDER_CATALOG_SQL = `INSERT INTO products_reorder (requested) SELECT 1 WHERE
  (SELECT COUNT(*) FROM products WHERE rowid > (SELECT ordered_through FROM products_order))
  + (SELECT COUNT(*) FROM products_order_stale) >= ${SEARCH_UNORDERED_LIMIT}`;

export const CUSTOMER_SEARCH_SQL =
  'SELECT id, type, name, phone, credit_limit_minor, ' +
  // what the customer owes: the last balance the server sent, and credit bills it has not counted yet
  'COALESCE((SELECT pb.balance_minor FROM party_balances pb WHERE pb.party_id = parties.id AND pb.org_id = parties.org_id), 0) + ' +
  'COALESCE((SELECT SUM(MAX(0, b.total_minor - b.paid_minor)) FROM bills b WHERE b.party_id = parties.id AND b.org_id = parties.org_id ' +
  "AND b.status != 'rejected' AND (b.status = 'pending' OR b.balance_pending = 1)), 0) AS owed_minor " +
  "FROM parties WHERE is_active = 1 AND type IN ('customer', 'both') " +
  `AND (name LIKE $1 ESCAPE '\\' OR phone LIKE $1 ESCAPE '\\') ORDER BY name LIMIT ${CUSTOMER_SEARCH_LIMIT}`;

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

/** A term of two printable ASCII characters, lowered as the pieces are; else empty. */
function pairIndexTerm(term: string): string {
  return /^[\x20-\x7e]{2}$/.test(term) ? term.toLowerCase() : '';
}

/** The values of the product search statements for a trimmed, non-empty term. */
export function productSearchValues(term: string): [string, string, string, string] {
  return [likePattern(term), term, textIndexQuery(term), pairIndexTerm(term)];
}

/** Which statement gave the answer. */
export type ProductSearchWay = 'index' | 'early' | 'all';
type Select = <T>(query: string, values: readonly SqlValue[]) => Promise<T[]>;

/**
 * The joined rows of a trimmed, non-empty term, in the order the counter lists them,
 * through `select`, and the way that found them.
 */
export async function findProductRows(select: Select, term: string): Promise<{ rows: ProductSearchRow[]; way: ProductSearchWay }> {
  const values = productSearchValues(term);
  if (values[2] !== '' || values[3] !== '') {
    return { rows: await select<ProductSearchRow>(PRODUCT_SEARCH_INDEX_SQL, values), way: 'index' };
  }
  const early = await select<ProductSearchRow>(PRODUCT_SEARCH_EARLY_SQL, values.slice(0, 2));
  if (early.length >= 200) return { rows: early, way: 'early' };
  return { rows: await select<ProductSearchRow>(PRODUCT_SEARCH_ALL_SQL, values.slice(0, 2)), way: 'all' };
}

/** The joined rows of a trimmed, non-empty term, in the order the counter lists them. */
export async function selectProductRows(term: string): Promise<ProductSearchRow[]> {
  const db = await openStore();
  return (await findProductRows((query, values) => db.select(query, values), term)).rows;
}

/** Gives the catalog's products their places in name order anew when many were written since. */
export async function orderCatalog(): Promise<void> {
  const db = await openStore();
  await db.execute(ORDER_CATALOG_SQL, []);
}

/** Active credit customers whose name or phone holds the trimmed, non-empty term. */
export async function selectCustomers(term: string): Promise<CustomerRow[]> {
  const db = await openStore();
  return db.select<CustomerRow>(CUSTOMER_SEARCH_SQL, [likePattern(term)]);
}
