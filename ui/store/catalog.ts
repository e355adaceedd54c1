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
// every product row by row when few of them match. Instead, up to three statements:
// - Candidates come from products_search (three-character pieces of names and salts, any
//   case folded) for a term with a piece of three characters or more ($3, as
//   `textIndexQuery` makes it), and from the barcode index. A term of two printable ASCII
//   characters ($4, lowered) takes the products of every piece that starts with it (the
//   piece list read by range): names and salts are indexed with a mark after their last
//   character, so a pair that ends one starts a piece too. Either way a superset of what
//   the LIKE matches, which the full condition narrows.
// - First the plain join over the first 2,000 names only (a range of the name index, so it
//   stops as soon as it has 200 rows). When it fills 200 rows there, they are the answer:
//   every later product sorts after them. It reads nothing when the text index holds fewer
//   than 1,000 candidates: so few are cheaper to sort than 2,000 names are to read.
// - Then the first 400 candidates by name, taken without reading the condition (the sort
//   keeps only those), checked and joined. A product gives at least one row, so the rows
//   are the answer when they reach 200, or when the 400 were all the candidates.
// - Only when more than 200 of the 400 fail (a case the index folds and LIKE does not) are
//   all candidates checked and sorted. Any other term reads every product, and so does a
//   pair whose pieces stand in more than a quarter of the products.
// The "+" keeps the planner from walking the name index to avoid the sort. Ties of equal
// names and a product's batches keep table order (rowid), which is the order the plain
// join gives them through the name and product indexes. Separate statements keep each plan
// plain: one statement holding every way paid for the ways it skipped.
const SEARCH_HEAD_NAMES = 2000;
const SEARCH_FEW_CANDIDATES = 1000;
/** Candidates taken by name before the condition is read: 200 products and as many spare. */
export const SEARCH_FIRST_CANDIDATES = 400;
const MATCH = "p.is_active = 1 AND (p.name LIKE $1 ESCAPE '\\' OR p.salt LIKE $1 ESCAPE '\\' OR p.barcode = $2)";
// Named one by one: a nested join would otherwise name them after their tables.
const ROW =
  'p.id AS id, p.name AS name, p.salt AS salt, b.id AS batch_id, b.batch_no AS batch_no, b.exp_date AS exp_date, ' +
  'b.qty_remaining AS qty_remaining, b.sale_price_minor AS sale_price_minor, b.currency_code AS currency_code';
// The pieces that start with the pair, as one query of the text index; a piece of control
// characters that no name holds when there is none.
const PAIR_PIECES = `(SELECT coalesce('"' || group_concat(replace(term, '"', '""'), '" OR "') || '"', '"' || char(1, 1, 1) || '"')
      FROM products_search_terms WHERE term >= $4 AND term < $4 || char(1114111))`;
const PAIR_CANDIDATES = `SELECT rowid FROM products_search WHERE $4 != '' AND products_search MATCH ${PAIR_PIECES}`;
const CANDIDATES = `SELECT rowid FROM products_search WHERE $3 != '' AND products_search MATCH $3
    UNION ALL ${PAIR_CANDIDATES}
    UNION ALL SELECT rowid FROM products WHERE barcode = $2`;
const withBatches = (from: string) =>
  `SELECT ${ROW} FROM ${from} JOIN products p ON p.rowid = m.r LEFT JOIN batches b ON b.product_id = p.id AND b.is_active = 1
ORDER BY m.name, m.r, b.rowid LIMIT 200`;

/** The first names: 200 rows when they settle the answer, fewer when they do not. */
export const PRODUCT_SEARCH_EARLY_SQL = `SELECT ${ROW}
FROM products p LEFT JOIN batches b ON b.product_id = p.id AND b.is_active = 1
WHERE p.name <= (SELECT name FROM products ORDER BY name LIMIT 1 OFFSET ${SEARCH_HEAD_NAMES - 1}) AND ${MATCH}
ORDER BY p.name, p.rowid, b.rowid
LIMIT 200 * (CASE
  WHEN $3 != '' THEN (SELECT COUNT(*) FROM (SELECT 1 FROM products_search WHERE products_search MATCH $3 LIMIT ${SEARCH_FEW_CANDIDATES}))
  WHEN $4 != '' THEN (SELECT COUNT(*) FROM (${PAIR_CANDIDATES} LIMIT ${SEARCH_FEW_CANDIDATES}))
  ELSE ${SEARCH_FEW_CANDIDATES} END >= ${SEARCH_FEW_CANDIDATES})`;

/**
 * The first candidates by name, checked; `front` is how many candidates were taken. With
 * none passing, one row of nulls still carries that count.
 */
export const PRODUCT_SEARCH_FRONT_SQL = `WITH front AS MATERIALIZED (
  SELECT p.rowid AS r, p.name FROM products p WHERE p.rowid IN (${CANDIDATES}) AND p.is_active = 1
  ORDER BY p.name, p.rowid LIMIT ${SEARCH_FIRST_CANDIDATES}
),
m AS MATERIALIZED (
  SELECT front.r, front.name FROM front JOIN products p ON p.rowid = front.r WHERE ${MATCH} ORDER BY front.name, front.r LIMIT 200
)
SELECT ${ROW}, f.front
FROM (SELECT COUNT(*) AS front FROM front) AS f LEFT JOIN (m JOIN products p ON p.rowid = m.r) ON 1
LEFT JOIN batches b ON b.product_id = p.id AND b.is_active = 1
ORDER BY m.name, m.r, b.rowid LIMIT 200`;

/**
 * Whether a pair's pieces stand in more than a quarter of the products. Each candidate
 * costs about twice what reading a product does, and the pieces' lists are long: reading
 * every product is then the cheaper way.
 */
export const PRODUCT_SEARCH_PAIR_CROWDED_SQL = `SELECT coalesce((
  SELECT sum(cnt) FROM products_search_terms WHERE term >= $1 AND term < $1 || char(1114111)
), 0) * 4 > (SELECT COUNT(*) FROM products) AS crowded`;

/** Every candidate checked, then sorted. */
export const PRODUCT_SEARCH_SORTED_SQL = `WITH m AS MATERIALIZED (
  SELECT p.rowid AS r, p.name FROM products p WHERE p.rowid IN (${CANDIDATES}) AND ${MATCH}
  ORDER BY +p.name, p.rowid LIMIT 200
)
${withBatches('m')}`;

/** Every product read: a term the indexes cannot take. */
export const PRODUCT_SEARCH_ALL_SQL = `WITH m AS MATERIALIZED (
  SELECT p.rowid AS r, p.name FROM products p WHERE ${MATCH} ORDER BY +p.name, p.rowid LIMIT 200
)
${withBatches('m')}`;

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
export type ProductSearchWay = 'early' | 'front' | 'sorted' | 'all';
type Select = <T>(query: string, values: readonly SqlValue[]) => Promise<T[]>;

/**
 * The joined rows of a trimmed, non-empty term, in the order the counter lists them,
 * through `select`, and the way that found them.
 */
export async function findProductRows(select: Select, term: string): Promise<{ rows: ProductSearchRow[]; way: ProductSearchWay }> {
  const values = productSearchValues(term);
  const early = await select<ProductSearchRow>(PRODUCT_SEARCH_EARLY_SQL, values);
  if (early.length >= 200) return { rows: early, way: 'early' };
  const crowded = async () =>
    values[3] !== '' && (await select<{ crowded: number }>(PRODUCT_SEARCH_PAIR_CROWDED_SQL, [values[3]]))[0].crowded === 1;
  if ((values[2] === '' && values[3] === '') || (await crowded())) {
    return { rows: await select<ProductSearchRow>(PRODUCT_SEARCH_ALL_SQL, values.slice(0, 2)), way: 'all' };
  }
  const front = await select<ProductSearchRow & { front: number }>(PRODUCT_SEARCH_FRONT_SQL, values);
  const rows = front.filter((r) => r.id !== null).map(({ front: _taken, ...row }) => row);
  if (rows.length >= 200 || (front[0]?.front ?? 0) < SEARCH_FIRST_CANDIDATES) return { rows, way: 'front' };
  return { rows: await select<ProductSearchRow>(PRODUCT_SEARCH_SORTED_SQL, values), way: 'sorted' };
}

/** The joined rows of a trimmed, non-empty term, in the order the counter lists them. */
export async function selectProductRows(term: string): Promise<ProductSearchRow[]> {
  const db = await openStore();
  return (await findProductRows((query, values) => db.select(query, values), term)).rows;
}

/** Active credit customers whose name or phone holds the trimmed, non-empty term. */
export async function selectCustomers(term: string): Promise<CustomerRow[]> {
  const db = await openStore();
  return db.select<CustomerRow>(CUSTOMER_SEARCH_SQL, [likePattern(term)]);
}
