// The data API as the counter reads it: row-level security, the keyset catalog
// pull, single-row reads and get_debtors.
import { startDevBackend } from './index.mjs';
import { generateCatalog, moveMember, seedShop } from './seed.mjs';
import { client, signedIn } from './test-support.mjs';

/** @type {import('./index.mjs').DevBackend} */
let b;
/** @type {NonNullable<import('./index.mjs').DevBackend['demo']>} */
let demo;
/** @type {ReturnType<typeof client>} */
let owner;

beforeAll(async () => {
  b = await startDevBackend({ quiet: true });
  demo = /** @type {any} */ (b.demo);
  owner = (await signedIn(b, demo.email, demo.password)).db;
});
afterAll(() => b?.stop());

const PULLED = {
  products: 'id, org_id, name, salt, manufacturer, barcode, pack_size, category, is_active, updated_at',
  batches: 'id, org_id, product_id, batch_no, exp_date, qty_remaining, sale_price_minor, currency_code, is_active, updated_at',
  parties: 'id, org_id, type, name, phone, credit_limit_minor, is_active, updated_at',
  tax_rules: 'id, org_id, name, rate_bps, applies_to, is_active, updated_at',
};
const ORG_COLUMNS = 'id, name, currency_code, timezone, data_reset_at, address, phone, receipt_footer, drug_licence_no, ntn, strn, terms_text';
const START = { ts: '1970-01-01T00:00:00+00:00', id: '00000000-0000-0000-0000-000000000000' };

/**
 * One catalog page exactly as the counter asks for it.
 * @param {ReturnType<typeof client>} db
 * @param {keyof typeof PULLED} table
 * @param {{ ts: string, id: string }} cursor
 */
function page(db, table, cursor) {
  return db.from(table).select(PULLED[table])
    .or(`updated_at.gt."${cursor.ts}",and(updated_at.eq."${cursor.ts}",id.gt."${cursor.id}")`)
    .order('updated_at', { ascending: true }).order('id', { ascending: true })
    .limit(1000);
}

/** Walks a table to its end; answers page sizes and every row. */
async function walk(/** @type {ReturnType<typeof client>} */ db, /** @type {keyof typeof PULLED} */ table, cursor = START) {
  /** @type {any[]} */
  const rows = [];
  const sizes = [];
  for (;;) {
    const { data, error } = await page(db, table, cursor);
    if (error) throw new Error(error.message);
    sizes.push(data.length);
    rows.push(...data);
    if (data.length === 0) break;
    for (const r of /** @type {any[]} */ (data)) {
      if (r.updated_at > cursor.ts || (r.updated_at === cursor.ts && r.id > cursor.id)) cursor = { ts: r.updated_at, id: r.id };
    }
    if (data.length < 1000) break;
  }
  return { rows, sizes, cursor };
}

describe('row-level security', () => {
  it('a member reads every pulled table of their own shop and nothing of the other', async () => {
    for (const table of /** @type {(keyof typeof PULLED)[]} */ (Object.keys(PULLED))) {
      const { data, error } = await owner.from(table).select(PULLED[table]);
      expect(error).toBeNull();
      expect(data?.length).toBeGreaterThan(0);
      expect(new Set(data?.map((/** @type {any} */ r) => r.org_id))).toEqual(new Set([demo.orgId]));
    }
    const other = (await signedIn(b, demo.second.email, demo.second.password)).db;
    const { data } = await other.from('products').select('org_id');
    expect(data?.length).toBe(5);
    expect(data?.every((/** @type {any} */ r) => r.org_id === demo.second.orgId)).toBe(true);
  });

  it.each(['orgs', 'org_members', 'products', 'batches', 'parties', 'tax_rules', 'bill_formats', 'bills'])(
    'anon reads no row of %s', async (table) => {
      const { data, error, status } = await client(b).from(table).select('*');
      expect(error).toBeNull();
      expect(status).toBe(200);
      expect(data).toEqual([]);
    });

  it('the shop row and sale bill format come as single-row reads', async () => {
    const org = await owner.from('orgs').select(ORG_COLUMNS).eq('id', demo.orgId).maybeSingle();
    expect(org.error).toBeNull();
    expect(org.data).toMatchObject({ id: demo.orgId, currency_code: 'PKR', timezone: 'Asia/Karachi', data_reset_at: null });
    const fmt = await owner.from('bill_formats').select('look, show').eq('org_id', demo.orgId).eq('doc_type', 'sale').maybeSingle();
    expect(fmt.data?.look).toBe('table');
    expect(fmt.data?.show).toMatchObject({ tot_tax: false, item_batch: true });
  });

  it('membership: one active row; an inactive one is not seen; two active ones fail as PGRST116', async () => {
    const membership = (/** @type {ReturnType<typeof client>} */ db) => db.from('org_members')
      .select('org_id,role').eq('user_id', demo.userId).eq('is_active', true).maybeSingle();
    expect((await membership(owner)).data).toEqual({ org_id: demo.orgId, role: 'owner' });

    // the demo owner also has an inactive membership in the second shop: switch both on
    await b.sql('update org_members set is_active = true where user_id = $1', [demo.userId]);
    try {
      const both = await membership(owner);
      expect(both.error?.code).toBe('PGRST116');
      expect(both.error?.message).toBe('JSON object requested, multiple (or no) rows returned');
    } finally {
      await moveMember(b.sql, demo.userId, demo.orgId);
    }
    expect((await membership(owner)).data?.org_id).toBe(demo.orgId);
  });

  it('a deactivated member sees nothing of the shop any more', async () => {
    const cashier = (await signedIn(b, demo.cashier.email, demo.cashier.password)).db;
    expect((await cashier.from('products').select('id')).data?.length).toBeGreaterThan(0);
    await b.sql('update org_members set is_active = false where user_id = $1', [demo.cashier.userId]);
    try {
      expect((await cashier.from('products').select('id')).data).toEqual([]);
      expect((await cashier.from('orgs').select('id')).data).toEqual([]);
    } finally {
      await b.sql('update org_members set is_active = true where user_id = $1', [demo.cashier.userId]);
    }
  });
});

describe('keyset catalog pull', () => {
  /** @type {string} */
  let orgId;
  /** @type {ReturnType<typeof client>} */
  let db;

  beforeAll(async () => {
    const shop = await seedShop(b.sql, {
      name: 'Keyset Test Shop',
      members: [{ email: 'keyset@orvani.test', password: 'keyset-pass-1', role: 'owner' }],
    });
    orgId = shop.orgId;
    await generateCatalog(b.sql, orgId, { products: 2500, batchesPerProduct: 1, parties: 1000 });
    // 1,200 products share one change time across the page boundaries
    await b.sql(`update products set updated_at = '2024-03-01T10:00:00.123456+00'
                  where id in (select id from products where org_id = $1 order by id limit 1200)`, [orgId]);
    db = (await signedIn(b, 'keyset@orvani.test', 'keyset-pass-1')).db;
  });

  it('walks every row once in pages of 1000, also across equal change times', async () => {
    const { rows, sizes } = await walk(db, 'products');
    expect(sizes).toEqual([1000, 1000, 500]);
    expect(new Set(rows.map((r) => r.id)).size).toBe(2500);
    const tied = rows.filter((r) => r.updated_at === '2024-03-01T10:00:00.123456+00:00');
    expect(tied).toHaveLength(1200);
  });

  it('times come as ISO text with +00:00, which survives the filter as %2B', async () => {
    const { data } = /** @type {{ data: any[] }} */ (await page(db, 'batches', START));
    expect(data?.[0].updated_at).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?\+00:00$/);
    expect(data?.[0].exp_date).toMatch(/^\d{4}-\d{2}-\d{2}$/);
  });

  it('a table of exactly 1000 rows takes a second request that answers nothing', async () => {
    const { sizes } = await walk(db, 'parties');
    expect(sizes).toEqual([1000, 0]);
  });

  it('after the last row, only rows changed later arrive; an update moves the row forward', async () => {
    const { cursor } = await walk(db, 'products');
    expect((await walk(db, 'products', cursor)).rows).toEqual([]);
    const { rows: [p] } = await b.sql('select id from products where org_id = $1 order by name limit 1', [orgId]);
    await b.sql('update products set is_active = false where id = $1', [p.id]);
    const next = await walk(db, 'products', cursor);
    expect(next.rows.map((r) => [r.id, r.is_active])).toEqual([[p.id, false]]);
  });

  it('the server never answers more than 1000 rows', async () => {
    const { data } = await db.from('batches').select('id').limit(5000);
    expect(data).toHaveLength(1000);
  });
});

describe('get_debtors', () => {
  /** @param {ReturnType<typeof client>} db @param {string} org @param {number} offset */
  const debtors = async (db, org, offset = 0) => {
    const r = await db.rpc('get_debtors', { p_org_id: org })
      .select('party_id,balance_minor').order('party_id', { ascending: true }).range(offset, offset + 999);
    return { ...r, data: /** @type {any[]|null} */ (r.data) };
  };

  it('lists the customers who owe something, ordered by id', async () => {
    const { data, error } = await debtors(owner, demo.orgId);
    expect(error).toBeNull();
    const byName = Object.fromEntries(demo.parties.map((p) => [p.id, p.name]));
    const got = Object.fromEntries((data ?? []).map((/** @type {any} */ r) => [byName[r.party_id], r.balance_minor]));
    expect(got).toEqual({
      'Ahmed Raza': 125000, 'Fatima Bibi': 280000, 'Ayesha Khan': 450000, 'Hamza Tariq': 150000,
      'Bilal Medical Store': 1200000,
    });
    const ids = (data ?? []).map((/** @type {any} */ r) => r.party_id);
    expect(ids).toEqual([...ids].sort());
  });

  it('pages by offset and limit 1000', async () => {
    const shop = await seedShop(b.sql, {
      name: 'Debtors Test Shop', members: [{ email: 'debtors@orvani.test', password: 'debtors-pass-1', role: 'owner' }],
    });
    await generateCatalog(b.sql, shop.orgId, { products: 0, parties: 9000 });
    const { rows: [{ n }] } = await b.sql(
      `select count(*) as n from parties where org_id = $1 and opening_balance_minor > 0 and type in ('customer','both')`,
      [shop.orgId]);
    const db = (await signedIn(b, 'debtors@orvani.test', 'debtors-pass-1')).db;
    const sizes = [];
    for (let off = 0; ; off += 1000) {
      const { data, error } = await debtors(db, shop.orgId, off);
      expect(error).toBeNull();
      sizes.push(data?.length);
      if ((data?.length ?? 0) < 1000) break;
    }
    expect(n).toBeGreaterThan(2000);
    expect(sizes.reduce((a, c) => (a ?? 0) + (c ?? 0), 0)).toBe(n);
    expect(sizes.slice(0, -1).every((s) => s === 1000)).toBe(true);
  });

  it('refuses a shop the caller is not a member of (403) and anon (401)', async () => {
    const other = await debtors(owner, demo.second.orgId);
    expect(other.status).toBe(403);
    expect(other.error?.code).toBe('42501');
    const anon = await debtors(client(b), demo.orgId);
    expect(anon.status).toBe(401);
  });
});
