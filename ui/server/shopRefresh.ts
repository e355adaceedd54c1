// The shop row and its sale bill format as the sync pass refreshes them. The format
// lives on the server in its own table; locally it rides in the shop row, so a failed
// read must write back what is already stored rather than wipe it.

import type { SupabaseClient } from '@supabase/supabase-js';
import * as localStore from '../store';
import type { Row } from '../store';
import { readStoredSaleFormat, type SaleBillFormat } from '../store/shop';
import { dataError, type DataError } from './client';

/** Columns of the server's `orgs` read by the pass. */
export const ORG_SERVER_COLUMNS = [
  'id', 'name', 'currency_code', 'timezone', 'data_reset_at', 'address', 'phone',
  'receipt_footer', 'drug_licence_no', 'ntn', 'strn', 'terms_text',
] as const;

/** Columns of the local `org` row, written whole. */
export const ORG_LOCAL_COLUMNS = [
  'id', 'name', 'currency_code', 'timezone', 'address', 'phone', 'receipt_footer',
  'drug_licence_no', 'ntn', 'strn', 'terms_text', 'sale_look', 'sale_show',
] as const;

export type ServerShopRow = Record<(typeof ORG_SERVER_COLUMNS)[number], string | null>;

type DataApi = Pick<SupabaseClient, 'from'>;
export type ProfileStore = Pick<typeof localStore, 'openStore' | 'upsertRows'>;

async function storedFormat(store: ProfileStore, shopId: string): Promise<SaleBillFormat> {
  return (await readStoredSaleFormat(await store.openStore(), shopId)) ?? { sale_look: null, sale_show: null };
}

/**
 * The shop's sale bill format as the two `org` columns hold it. Any failed read (no
 * connection, an error answer, two sale formats) yields the format already stored.
 */
export async function readSaleBillFormat(
  api: DataApi,
  shopId: string,
  store: ProfileStore = localStore,
): Promise<SaleBillFormat> {
  let row: { look?: unknown; show?: unknown } | null = null;
  let failed = false;
  try {
    const res = await api
      .from('bill_formats')
      .select('look, show')
      .eq('org_id', shopId)
      .eq('doc_type', 'sale')
      .maybeSingle();
    if (res.error) failed = true;
    else row = (res.data as { look?: unknown; show?: unknown } | null) ?? null;
  } catch {
    failed = true;
  }
  if (failed) return storedFormat(store, shopId);
  if (row === null) return { sale_look: null, sale_show: null };
  const show = row.show === null || row.show === undefined ? {} : row.show;
  return {
    sale_look: typeof row.look === 'string' ? row.look : null,
    sale_show: JSON.stringify(show),
  };
}

/** The shop row from the server: the row, none, or the error answer. */
export async function fetchShopRow(
  api: DataApi,
  shopId: string,
): Promise<{ row: ServerShopRow | null; error: DataError | null }> {
  const res = await api.from('orgs').select(ORG_SERVER_COLUMNS.join(', ')).eq('id', shopId).maybeSingle();
  if (res.error) return { row: null, error: dataError(res.error, res.status) };
  return { row: (res.data as unknown as ServerShopRow | null) ?? null, error: null };
}

/** Merges the format into the server's row and replaces the local `org` row whole. */
export async function writeShopRow(
  row: ServerShopRow,
  format: SaleBillFormat,
  store: ProfileStore = localStore,
): Promise<void> {
  const local: Row = {};
  for (const col of ORG_LOCAL_COLUMNS) {
    if (col === 'sale_look' || col === 'sale_show') continue;
    const v = row[col];
    local[col] = v === undefined ? null : v;
  }
  local.sale_look = format.sale_look;
  local.sale_show = format.sale_show;
  await store.upsertRows('org', ORG_LOCAL_COLUMNS, [local]);
}
