// The snapshot of what customers owe, for the counter's credit check. The marks of
// bills uploaded since the last snapshot are captured before the server is asked, so
// only bills the answer already contains are unmarked at the end.

import type { SupabaseClient } from '@supabase/supabase-js';
import * as localStore from '../store';
import { META, nowIso } from '../store';
import { clearBalancePending, dropStaleBalances, keepBalances, selectBalancePendingBills } from '../store/balances';

export const DEBTORS_PAGE = 1000;

export interface BalancesDeps {
  supabase: Pick<SupabaseClient, 'rpc'>;
  now?: () => Date;
  store?: Pick<typeof localStore, 'openStore' | 'upsertRows' | 'setMeta'>;
  log?: (...parts: unknown[]) => void;
}

interface DebtorRow {
  party_id: string;
  balance_minor: unknown;
}

/** A balance as whole minor units: a JSON number or numeric text; anything else is null. */
export function balanceMinorOf(value: unknown): number | null {
  const n = typeof value === 'number' ? value : typeof value === 'string' && /^-?\d+$/.test(value.trim()) ? Number(value) : NaN;
  return Number.isSafeInteger(n) ? n : null;
}

/** Replaces the shop's snapshot; throws on any failure, writing nothing if the fetch fails. */
export async function snapshotBalances(shopId: string, deps: BalancesDeps): Promise<void> {
  const store = deps.store ?? localStore;
  const now = deps.now ?? (() => new Date());
  const db = await store.openStore();

  const marked = await selectBalancePendingBills(db, shopId);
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

  // One unreadable balance must not cost the others: that row is skipped and the
  // customer keeps what the last snapshot said; the rest are written.
  const log = deps.log ?? console.log;
  const rows: { party_id: string; org_id: string; balance_minor: number; synced_at: string }[] = [];
  const skipped: string[] = [];
  for (const d of debtors) {
    const balance = balanceMinorOf(d.balance_minor);
    if (balance === null) {
      log('party balance is not a number; skipping it:', d.party_id, JSON.stringify(d.balance_minor) ?? String(d.balance_minor));
      skipped.push(d.party_id);
      continue;
    }
    rows.push({ party_id: d.party_id, org_id: shopId, balance_minor: balance, synced_at: stamp });
  }
  await store.upsertRows('party_balances', ['party_id', 'org_id', 'balance_minor', 'synced_at'], rows);
  await keepBalances(db, shopId, stamp, skipped);
  await dropStaleBalances(db, shopId, stamp);
  await clearBalancePending(db, marked);

  await store.setMeta(META.balancesRefreshedAt, nowIso(now()));
}
