// The snapshot of what customers owe, for the counter's credit check. The marks of
// bills uploaded since the last snapshot are captured before the server is asked, so
// only bills the answer already contains are unmarked at the end.

import type { SupabaseClient } from '@supabase/supabase-js';
import * as localStore from '../store';
import { META, nowIso } from '../store';

export const DEBTORS_PAGE = 1000;
export const MARK_CHUNK = 200;

export interface BalancesDeps {
  supabase: Pick<SupabaseClient, 'rpc'>;
  now?: () => Date;
  store?: Pick<typeof localStore, 'openStore' | 'upsertRows' | 'setMeta'>;
}

interface DebtorRow {
  party_id: string;
  balance_minor: number | string;
}

/** Replaces the shop's snapshot; throws on any failure, writing nothing if the fetch fails. */
export async function snapshotBalances(shopId: string, deps: BalancesDeps): Promise<void> {
  const store = deps.store ?? localStore;
  const now = deps.now ?? (() => new Date());
  const db = await store.openStore();

  const marked = await db.select<{ id: string }>(
    'SELECT id FROM bills WHERE org_id = $1 AND balance_pending = 1',
    [shopId],
  );
  const stamp = nowIso(now());

  const debtors: DebtorRow[] = [];
  for (let offset = 0; ; offset += DEBTORS_PAGE) {
    const res = await deps.supabase
      .rpc('get_debtors', { p_org_id: shopId })
      .select('party_id,balance_minor')
      .order('party_id', { ascending: true })
      .range(offset, offset + DEBTORS_PAGE - 1);
    if (res.error) throw new Error(`get_debtors: ${res.error.message}`);
    const page = (res.data ?? []) as DebtorRow[];
    debtors.push(...page);
    if (page.length < DEBTORS_PAGE) break;
  }

  await store.upsertRows(
    'party_balances',
    ['party_id', 'org_id', 'balance_minor', 'synced_at'],
    debtors.map((d) => ({
      party_id: d.party_id,
      org_id: shopId,
      balance_minor: Number(d.balance_minor),
      synced_at: stamp,
    })),
  );
  await db.execute('DELETE FROM party_balances WHERE org_id = $1 AND synced_at != $2', [shopId, stamp]);

  const ids = marked.map((m) => m.id);
  for (let start = 0; start < ids.length; start += MARK_CHUNK) {
    const chunk = ids.slice(start, start + MARK_CHUNK);
    const placeholders = chunk.map((_, i) => `$${i + 1}`).join(', ');
    await db.execute(`UPDATE bills SET balance_pending = 0 WHERE id IN (${placeholders})`, chunk);
  }

  await store.setMeta(META.balancesRefreshedAt, nowIso(now()));
}
