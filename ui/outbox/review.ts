// Bills needing review: the parked bills of the current shop, and "Try again", which
// puts one back in the queue untouched apart from its upload bookkeeping.

import * as localStore from '../store';
import { requeueParkedBill, selectRejectedBills, type RejectedBill } from '../store/outbox';

export type { RejectedBill };

type ReviewStore = Pick<typeof localStore, 'openStore'>;

/** The current shop's parked bills, newest sale first. */
export async function getRejectedBills(store: ReviewStore = localStore): Promise<RejectedBill[]> {
  return selectRejectedBills(await store.openStore());
}

/**
 * Queues a parked bill again with five fresh tries and no report mark. Only a bill
 * still parked changes, so a second press before the list is reread does nothing.
 */
export async function retryParkedBill(billId: string, store: ReviewStore = localStore): Promise<void> {
  await requeueParkedBill(await store.openStore(), billId);
}
