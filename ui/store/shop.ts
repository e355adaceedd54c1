// The local shop row: what the counter and the receipt show, and the sale bill format
// kept in it.
import { shopScope, type StoreHandle } from './index';

export interface ShopRow {
  name: string | null;
  currency_code: string | null;
  address: string | null;
  phone: string | null;
  receipt_footer: string | null;
  drug_licence_no: string | null;
  ntn: string | null;
  strn: string | null;
  terms_text: string | null;
  sale_look: string | null;
  sale_show: string | null;
}

export interface SaleBillFormat {
  sale_look: string | null;
  sale_show: string | null;
}

export const SHOP_ROW_SQL =
  'SELECT name, currency_code, address, phone, receipt_footer, drug_licence_no, ntn, strn, terms_text, sale_look, sale_show ' +
  `FROM org WHERE id = ${shopScope('id')} LIMIT 1`;

/** The current shop's row; null when no shop row is stored yet. */
export async function readShopRow(db: StoreHandle): Promise<ShopRow | null> {
  const rows = await db.select<ShopRow>(SHOP_ROW_SQL);
  return rows.length > 0 ? rows[0] : null;
}

/** The sale bill format stored in the given shop's row; null when the row is not there. */
export async function readStoredSaleFormat(db: StoreHandle, shopId: string): Promise<SaleBillFormat | null> {
  const rows = await db.select<SaleBillFormat>('SELECT sale_look, sale_show FROM org WHERE id = $1', [shopId]);
  if (rows.length === 0) return null;
  return { sale_look: rows[0].sale_look ?? null, sale_show: rows[0].sale_show ?? null };
}
