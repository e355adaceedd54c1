// Small catalog fixtures for the store-backed counter tests.
import { upsertRows, setMeta, META, TABLE_COLUMNS } from '../../ui/store';

export interface ProductSeed {
  id: string;
  name: string;
  salt?: string | null;
  barcode?: string | null;
  is_active?: number;
  org_id?: string;
}

export interface BatchSeed {
  id: string;
  product_id: string;
  exp_date?: string;
  qty_remaining?: number;
  sale_price_minor?: number;
  batch_no?: string;
  currency_code?: string;
  is_active?: number;
  org_id?: string;
}

export const FIXTURE_SHOP = '11111111-1111-4111-8111-111111111111';

export async function seedShop(id = FIXTURE_SHOP, currency = 'PKR'): Promise<void> {
  await upsertRows('org', ['id', 'name', 'currency_code', 'timezone'], [
    { id, name: 'Shifa Pharmacy', currency_code: currency, timezone: 'Asia/Karachi' },
  ]);
  await setMeta(META.orgId, id);
}

export async function seedProducts(products: ProductSeed[]): Promise<void> {
  await upsertRows(
    'products',
    TABLE_COLUMNS.products,
    products.map((p) => ({
      org_id: FIXTURE_SHOP,
      salt: null,
      barcode: null,
      is_active: 1,
      manufacturer: null,
      pack_size: null,
      category: null,
      updated_at: '2025-01-01T00:00:00+00:00',
      ...p,
    })),
  );
}

export async function seedBatches(batches: BatchSeed[]): Promise<void> {
  await upsertRows(
    'batches',
    TABLE_COLUMNS.batches,
    batches.map((b) => ({
      org_id: FIXTURE_SHOP,
      batch_no: `no-${b.id}`,
      exp_date: '2030-01-01',
      qty_remaining: 10,
      sale_price_minor: 1000,
      currency_code: 'PKR',
      is_active: 1,
      updated_at: '2025-01-01T00:00:00+00:00',
      ...b,
    })),
  );
}

export async function seedParties(
  parties: { id: string; name: string; type?: string; phone?: string | null; credit_limit_minor?: number | null; is_active?: number }[],
): Promise<void> {
  await upsertRows(
    'parties',
    TABLE_COLUMNS.parties,
    parties.map((p) => ({
      org_id: FIXTURE_SHOP,
      type: 'customer',
      phone: null,
      credit_limit_minor: null,
      is_active: 1,
      updated_at: '2025-01-01T00:00:00+00:00',
      ...p,
    })),
  );
}
