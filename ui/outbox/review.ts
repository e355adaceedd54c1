// Bills needing review: the parked bills of the current shop, and "Try again", which
// puts one back in the queue untouched apart from its upload bookkeeping.

import * as localStore from '../store';
import { shopScope } from '../store';

export interface RejectedBill {
  id: string;
  provisional_no: string;
  total_minor: number;
  currency_code: string;
  sync_error: string | null;
  created_at_utc: string;
}

type ReviewStore = Pick<typeof localStore, 'openStore'>;

/** The current shop's parked bills, newest sale first. */
export async function getRejectedBills(store: ReviewStore = localStore): Promise<RejectedBill[]> {
  const db = await store.openStore();
  return db.select<RejectedBill>(
    'SELECT id, provisional_no, total_minor, currency_code, sync_error, created_at_utc FROM bills ' +
      `WHERE status = 'rejected' AND org_id = ${shopScope('org_id')} ORDER BY created_at_utc DESC`,
  );
}

/**
 * Queues a parked bill again with five fresh tries and no report mark. Only a bill
 * still parked changes, so a second press before the list is reread does nothing.
 */
export async function retryParkedBill(billId: string, store: ReviewStore = localStore): Promise<void> {
  const db = await store.openStore();
  await db.execute(
    "UPDATE bills SET status = 'pending', sync_error = NULL, sync_attempts = 0, reported_at = NULL WHERE id = $1 AND status = 'rejected'",
    [billId],
  );
}
