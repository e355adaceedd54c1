// The upload queue's statements: the shop's pending bills and their lines, what the
// server's answer changes, the parked bills to review or report, and the pending count.
import { openStore, shopScope, type Row, type StoreHandle } from './index';

/** The shop's pending bills, oldest sale first, whole rows. */
export function selectPendingBills<T = Row>(db: StoreHandle, shopId: string): Promise<T[]> {
  return db.select<T>("SELECT * FROM bills WHERE status = 'pending' AND org_id = $1 ORDER BY created_at_utc ASC", [
    shopId,
  ]);
}

export function selectBillLines<T = Row>(db: StoreHandle, billId: string): Promise<T[]> {
  return db.select<T>('SELECT * FROM bill_lines WHERE bill_id = $1', [billId]);
}

/** Takes the bill out of the queue for review, with the server's message. */
export async function parkBill(db: StoreHandle, billId: string, error: string, attempts: number): Promise<void> {
  await db.execute("UPDATE bills SET status = 'rejected', sync_error = $1, sync_attempts = $2 WHERE id = $3", [
    error,
    attempts,
    billId,
  ]);
}

/** Counts a failed try; the bill stays queued. */
export async function countFailedTry(db: StoreHandle, billId: string, error: string, attempts: number): Promise<void> {
  await db.execute('UPDATE bills SET sync_error = $1, sync_attempts = $2 WHERE id = $3', [error, attempts, billId]);
}

/** The server's invoice number is in: the bill is uploaded and its customer's balance is stale. */
export async function markBillSynced(db: StoreHandle, billId: string, invoiceNo: string): Promise<void> {
  await db.execute(
    "UPDATE bills SET status = 'synced', invoice_no = $1, sync_error = NULL, sync_attempts = 0, balance_pending = 1 WHERE id = $2",
    [invoiceNo, billId],
  );
}

/**
 * Bills waiting to upload: of the given shop, or without one of the shop recorded in the
 * settings (of every shop when none is recorded yet).
 */
export async function countPendingBills(shopId: string | null = null, db?: StoreHandle): Promise<number> {
  const handle = db ?? (await openStore());
  const rows = await handle.select<{ n: number }>(
    `SELECT COUNT(*) AS n FROM bills WHERE status = 'pending' AND org_id = COALESCE($1, ${shopScope('org_id')})`,
    [shopId],
  );
  return rows.length > 0 ? Number(rows[0].n) : 0;
}

export interface UnreportedBill {
  id: string;
  provisional_no: string;
  sync_error: string | null;
  sync_attempts: number;
  total_minor: number;
  currency_code: string;
}

/** Parked bills the back office has not been told about yet. */
export function selectUnreportedBills(db: StoreHandle, shopId: string): Promise<UnreportedBill[]> {
  return db.select<UnreportedBill>(
    'SELECT id, provisional_no, sync_error, sync_attempts, total_minor, currency_code FROM bills ' +
      "WHERE status = 'rejected' AND reported_at IS NULL AND org_id = $1",
    [shopId],
  );
}

export async function markBillReported(db: StoreHandle, billId: string, at: string): Promise<void> {
  await db.execute('UPDATE bills SET reported_at = $1 WHERE id = $2', [at, billId]);
}

export interface RejectedBill {
  id: string;
  provisional_no: string;
  total_minor: number;
  currency_code: string;
  sync_error: string | null;
  created_at_utc: string;
}

/** The current shop's parked bills, newest sale first. */
export function selectRejectedBills(db: StoreHandle): Promise<RejectedBill[]> {
  return db.select<RejectedBill>(
    'SELECT id, provisional_no, total_minor, currency_code, sync_error, created_at_utc FROM bills ' +
      `WHERE status = 'rejected' AND org_id = ${shopScope('org_id')} ORDER BY created_at_utc DESC`,
  );
}

/**
 * Queues a parked bill again with fresh tries and no report mark. Only a bill still
 * parked changes, so a second press before the list is reread does nothing.
 */
export async function requeueParkedBill(db: StoreHandle, billId: string): Promise<void> {
  await db.execute(
    "UPDATE bills SET status = 'pending', sync_error = NULL, sync_attempts = 0, reported_at = NULL WHERE id = $1 AND status = 'rejected'",
    [billId],
  );
}
