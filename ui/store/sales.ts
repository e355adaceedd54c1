// The statements of a sale: the provisional number, the bill with its lines and the
// stock they take, and the facts of a customer's credit.
import { META, openStore, shopScope, upsertStatements, type ExecuteResult, type SqlValue } from './index';

/** Column order in which a new bill row is written. */
export const BILL_WRITE_COLUMNS = [
  'id', 'org_id', 'provisional_no', 'party_id', 'payment_method', 'subtotal_minor',
  'discount_minor', 'tax_minor', 'total_minor', 'paid_minor', 'currency_code', 'status',
  'created_at_utc', 'billing_name', 'notes', 'cash_given_minor', 'change_minor', 'user_id',
] as const;

/** Column order in which bill lines are written. */
export const BILL_LINE_WRITE_COLUMNS = [
  'id', 'bill_id', 'product_id', 'product_name', 'batch_id', 'batch_no', 'qty',
  'unit_price_minor', 'discount_bps', 'tax_minor', 'line_total_minor', 'currency_code',
] as const;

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

/** The currency of the synchronised shop, or null when no shop has been synchronised. */
export async function syncedShopCurrency(): Promise<string | null> {
  const db = await openStore();
  const shops = await db.select<{ currency_code: string }>(`SELECT currency_code FROM org WHERE id = ${shopScope('id')} LIMIT 1`);
  return shops.length > 0 ? shops[0].currency_code : null;
}

export interface TakenNumber {
  seq: number;
  orgId: string;
  currencyCode: string;
}

/** The next provisional number with the shop it belongs to; null before the first sync. */
export async function takeBillNumber(): Promise<TakenNumber | null> {
  const db = await openStore();
  const taken = await db.select<{ seq: string; org_id: string | null; currency_code: string | null }>(TAKE_NUMBER);
  const shop = taken[0];
  if (!shop || shop.org_id === null || shop.currency_code === null) return null;
  return { seq: Number(shop.seq), orgId: shop.org_id, currencyCode: shop.currency_code };
}

export type BillWrite = { readonly id: string } & { readonly [C in (typeof BILL_WRITE_COLUMNS)[number]]: unknown };

/**
 * Sends the lines, then the bill with its stock, in one go and in that order. The answers
 * are the lines' statements, then the bill's.
 */
export async function writeSale(bill: BillWrite, lines: readonly object[]): Promise<PromiseSettledResult<ExecuteResult>[]> {
  const db = await openStore();
  const recording = [
    ...upsertStatements('bill_lines', BILL_LINE_WRITE_COLUMNS, lines),
    {
      query: BILL_INSERT,
      values: [...BILL_WRITE_COLUMNS.map((c) => bill[c] as SqlValue), lines.length],
    },
  ];
  return Promise.allSettled(recording.map(({ query, values }) => db.execute(query, values)));
}

export interface CreditBillRow {
  status: string;
  total_minor: number;
  paid_minor: number;
  balance_pending: number;
}

export interface CreditFacts {
  /** Null: the customer has no limit (or is unknown), and nothing else was read. */
  limitMinor: number | null;
  /** The last balance the server gave. */
  balanceMinor: number;
  /** The customer's bills the balance may not cover yet: pending, or uploaded since. */
  bills: CreditBillRow[];
}

export async function readCreditFacts(partyId: string): Promise<CreditFacts> {
  const db = await openStore();
  const parties = await db.select<{ credit_limit_minor: number | null }>(
    `SELECT credit_limit_minor FROM parties WHERE id = $1 AND org_id = ${shopScope('org_id')}`,
    [partyId],
  );
  const limit = parties.length > 0 ? parties[0].credit_limit_minor : null;
  if (limit === null || limit === undefined) return { limitMinor: null, balanceMinor: 0, bills: [] };
  const balances = await db.select<{ balance_minor: number }>(
    `SELECT balance_minor FROM party_balances WHERE party_id = $1 AND org_id = ${shopScope('org_id')}`,
    [partyId],
  );
  const bills = await db.select<CreditBillRow>(
    'SELECT status, total_minor, paid_minor, balance_pending FROM bills ' +
      `WHERE party_id = $1 AND org_id = ${shopScope('org_id')} AND status != 'rejected' ` +
      "AND (status = 'pending' OR balance_pending = 1)",
    [partyId],
  );
  return { limitMinor: limit, balanceMinor: balances.length > 0 ? Number(balances[0].balance_minor) : 0, bills };
}
