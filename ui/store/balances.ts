// The statements of the customer balance snapshot: the bills it must unmark, the rows it
// keeps when the server's value is unreadable, and the rows it drops.
import type { StoreHandle } from './index';

/** Ids per statement, well under SQLite's limit of bound values. */
export const MARK_CHUNK = 200;

function chunksOf(ids: readonly string[]): string[][] {
  const out: string[][] = [];
  for (let start = 0; start < ids.length; start += MARK_CHUNK) out.push(ids.slice(start, start + MARK_CHUNK));
  return out;
}

/** `$from, $from+1, …`, `count` of them. */
function placeholders(count: number, from: number): string {
  return Array.from({ length: count }, (_, i) => `$${from + i}`).join(', ');
}

/** Ids of the shop's bills uploaded since the last snapshot. */
export async function selectBalancePendingBills(db: StoreHandle, shopId: string): Promise<string[]> {
  const rows = await db.select<{ id: string }>('SELECT id FROM bills WHERE org_id = $1 AND balance_pending = 1', [
    shopId,
  ]);
  return rows.map((r) => r.id);
}

/** Stamps the given customers' stored balances as part of this snapshot, unchanged. */
export async function keepBalances(db: StoreHandle, shopId: string, stamp: string, partyIds: readonly string[]): Promise<void> {
  for (const chunk of chunksOf(partyIds)) {
    await db.execute(
      `UPDATE party_balances SET synced_at = $1 WHERE org_id = $2 AND party_id IN (${placeholders(chunk.length, 3)})`,
      [stamp, shopId, ...chunk],
    );
  }
}

/** Drops the shop's balances that this snapshot did not write or keep. */
export async function dropStaleBalances(db: StoreHandle, shopId: string, stamp: string): Promise<void> {
  await db.execute('DELETE FROM party_balances WHERE org_id = $1 AND synced_at != $2', [shopId, stamp]);
}

export async function clearBalancePending(db: StoreHandle, billIds: readonly string[]): Promise<void> {
  for (const chunk of chunksOf(billIds)) {
    await db.execute(`UPDATE bills SET balance_pending = 0 WHERE id IN (${placeholders(chunk.length, 1)})`, chunk);
  }
}
