// The catalog's search statements: products by name, salt or barcode with their active
// batches, and credit customers by name or phone.
import { openStore } from './index';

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

/** The values of `PRODUCT_SEARCH_SQL` for a trimmed, non-empty term. */
export function productSearchValues(term: string): [string, string, string] {
  return [likePattern(term), term, textIndexQuery(term)];
}

/** The joined rows of a trimmed, non-empty term, in the order the counter lists them. */
export async function selectProductRows(term: string): Promise<ProductSearchRow[]> {
  const db = await openStore();
  return db.select<ProductSearchRow>(PRODUCT_SEARCH_SQL, productSearchValues(term));
}

/** Active credit customers whose name or phone holds the trimmed, non-empty term. */
export async function selectCustomers(term: string): Promise<CustomerRow[]> {
  const db = await openStore();
  return db.select<CustomerRow>(CUSTOMER_SEARCH_SQL, [likePattern(term)]);
}
