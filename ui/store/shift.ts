// The cashier's shift on this counter: opened with a float, closed with the counted cash.
// Never uploaded. The bills it sums are the ones the same user recorded in the current shop.
import { openStore, shopScope, nowIso } from './index';

export interface ShiftRow {
  id: string;
  user_id: string;
  currency_code: string;
  opened_at_utc: string;
  opening_float_minor: number;
  closed_at_utc: string | null;
  counted_cash_minor: number | null;
}

/** What the shift figures read of a bill. */
export interface ShiftBillRow {
  payment_method: string;
  party_id: string | null;
  discount_minor: number;
  total_minor: number;
  paid_minor: number;
  cash_given_minor: number | null;
  change_minor: number | null;
  status: string;
}

const SHIFT_COLUMNS = 'id, user_id, currency_code, opened_at_utc, opening_float_minor, closed_at_utc, counted_cash_minor';
const SHOP = `(SELECT id FROM org WHERE id = ${shopScope('id')} LIMIT 1)`;

/** The user's open shift in the current shop, or null. */
export async function openShiftOf(userId: string): Promise<ShiftRow | null> {
  const db = await openStore();
  const rows = await db.select<ShiftRow>(
    `SELECT ${SHIFT_COLUMNS} FROM shifts WHERE user_id = $1 AND org_id = ${shopScope('org_id')} ` +
      'AND closed_at_utc IS NULL ORDER BY opened_at_utc DESC LIMIT 1',
    [userId],
  );
  return rows[0] ?? null;
}

/** The user's most recently closed shift in the current shop, or null. */
export async function lastClosedShiftOf(userId: string): Promise<ShiftRow | null> {
  const db = await openStore();
  const rows = await db.select<ShiftRow>(
    `SELECT ${SHIFT_COLUMNS} FROM shifts WHERE user_id = $1 AND org_id = ${shopScope('org_id')} ` +
      'AND closed_at_utc IS NOT NULL ORDER BY closed_at_utc DESC LIMIT 1',
    [userId],
  );
  return rows[0] ?? null;
}

export type ShiftWrite = 'ok' | 'refused';

/** Opens a shift; refused while the user has one open or the shop was never loaded. */
export async function openShift(input: { id: string; userId: string; floatMinor: number; at: Date }): Promise<ShiftWrite> {
  const db = await openStore();
  const r = await db.execute(
    'INSERT INTO shifts (id, org_id, user_id, currency_code, opened_at_utc, opening_float_minor) ' +
      `SELECT $1, ${SHOP}, $2, (SELECT currency_code FROM org WHERE id = ${shopScope('id')} LIMIT 1), $3, $4 ` +
      `WHERE ${SHOP} IS NOT NULL AND NOT EXISTS (SELECT 1 FROM shifts WHERE user_id = $2 AND org_id = ${SHOP} AND closed_at_utc IS NULL)`,
    [input.id, input.userId, nowIso(input.at), input.floatMinor],
  );
  return r.rowsAffected === 1 ? 'ok' : 'refused';
}

export async function closeShift(input: { id: string; userId: string; countedMinor: number; at: Date }): Promise<ShiftWrite> {
  const db = await openStore();
  const r = await db.execute(
    'UPDATE shifts SET closed_at_utc = $1, counted_cash_minor = $2 WHERE id = $3 AND user_id = $4 AND closed_at_utc IS NULL',
    [nowIso(input.at), input.countedMinor, input.id, input.userId],
  );
  return r.rowsAffected === 1 ? 'ok' : 'refused';
}

/**
 * Bills of the current shop that `userId` saved from `fromUtc` up to (not including)
 * `toUtc`. A bill without an owner (saved before owners were recorded) is no one's.
 */
export async function billsBetween(userId: string, fromUtc: string, toUtc: string | null): Promise<ShiftBillRow[]> {
  const db = await openStore();
  return db.select<ShiftBillRow>(
    'SELECT payment_method, party_id, discount_minor, total_minor, paid_minor, cash_given_minor, change_minor, status ' +
      `FROM bills WHERE org_id = ${shopScope('org_id')} AND user_id = $3 ` +
      'AND created_at_utc >= $1 AND ($2 IS NULL OR created_at_utc < $2)',
    [fromUtc, toUtc, userId],
  );
}
