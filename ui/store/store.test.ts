import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTransport } from '../host';
import { startSqlTool } from '../../tests/support/sqlTool';
import {
  CURSOR_START,
  META,
  NO_SHOP_ID,
  SHOP_BOUND_META_KEYS,
  getMeta,
  keepOnlyShop,
  nowIso,
  openStore,
  readCursor,
  resetShopTables,
  resetStoreForTests,
  setMeta,
  shopScope,
  upsertRows,
  upsertGroup,
  upsertStatement,
  writeCursor,
  type CatalogTable,
} from './index';
import { SHOP_A, SHOP_B, startTestStore, type TestStore } from '../../tests/support/testStore';

let store: TestStore;
afterEach(async () => {
  await store?.dispose();
});

const count = async (sql: string, values: (string | number)[] = []) =>
  Number((await store.db.select<{ n: number }>(sql, values))[0].n);

describe('settings and cursors', () => {
  beforeEach(async () => {
    store = await startTestStore();
  });

  test('getMeta of a key never set is null; setMeta twice keeps one row with the last value', async () => {
    expect(await getMeta(META.autoPrint)).toBeNull();
    await setMeta(META.autoPrint, '1');
    await setMeta(META.autoPrint, '0');
    expect(await getMeta(META.autoPrint)).toBe('0');
    expect(await count("SELECT COUNT(*) AS n FROM local_meta WHERE key = 'auto_print'")).toBe(1);
  });

  test('a value that looks like SQL is stored as text', async () => {
    const evil = "x'); DELETE FROM local_meta; --";
    await setMeta(META.nav, evil);
    await setMeta(META.role, 'viewer');
    expect(await getMeta(META.nav)).toBe(evil);
    expect(await getMeta(META.role)).toBe('viewer');
  });

  test('readCursor starts at the epoch; writeCursor replaces and stamps the time', async () => {
    expect(await readCursor('products')).toBe(CURSOR_START);
    await writeCursor('products', '{"ts":"a","id":"1"}');
    await writeCursor('products', '{"ts":"b","id":"2"}');
    expect(await readCursor('products')).toBe('{"ts":"b","id":"2"}');
    expect(await readCursor('batches')).toBe(CURSOR_START);
    const rows = await store.db.select<{ last_synced_at: string }>('SELECT last_synced_at FROM sync_meta');
    expect(rows).toHaveLength(1);
    expect(rows[0].last_synced_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  test('nowIso has milliseconds and Z', () => {
    expect(nowIso(new Date(Date.UTC(2025, 0, 2, 3, 4, 5, 6)))).toBe('2025-01-02T03:04:05.006Z');
  });
});

describe('upsertRows', () => {
  beforeEach(async () => {
    store = await startTestStore();
  });

  const party = (i: number, extra: Record<string, unknown> = {}) => ({
    id: `p${String(i).padStart(3, '0')}`,
    org_id: SHOP_A,
    type: 'customer',
    name: `Customer ${i}`,
    phone: `0300${i}`,
    credit_limit_minor: i * 100,
    is_active: 1,
    updated_at: '2025-01-01T00:00:00+00:00',
    ...extra,
  });
  const cols = ['id', 'org_id', 'type', 'name', 'phone', 'credit_limit_minor', 'is_active', 'updated_at'];

  test('51 rows go as two statements, each numbered from $1', async () => {
    store.sent.length = 0;
    await upsertRows('parties', cols, Array.from({ length: 51 }, (_, i) => party(i)));
    const executes = store.sent.filter((c) => c.cmd === 'plugin:sql|execute');
    expect(executes).toHaveLength(2);
    expect((executes[0].args.values as unknown[]).length).toBe(400);
    expect(executes[0].args.query).toContain('($393, $394, $395, $396, $397, $398, $399, $400)');
    expect(executes[1].args.query).toBe(
      'INSERT OR REPLACE INTO parties (id, org_id, type, name, phone, credit_limit_minor, is_active, updated_at) ' +
        'VALUES ($1, $2, $3, $4, $5, $6, $7, $8)',
    );
    expect(executes[1].args.values).toEqual(cols.map((c) => party(50)[c as keyof ReturnType<typeof party>]));
    expect(await count('SELECT COUNT(*) AS n FROM parties')).toBe(51);
  });

  test('no rows, no statement', async () => {
    store.sent.length = 0;
    await upsertRows('parties', cols, []);
    expect(store.sent).toEqual([]);
  });

  test('a missing field binds null; a replaced row loses columns not listed', async () => {
    const { phone: _omit, ...noPhone } = party(1);
    await upsertRows('parties', cols, [noPhone]);
    expect((await store.db.select('SELECT phone FROM parties'))[0]).toEqual({ phone: null });

    await upsertRows('bills', ['id', 'org_id', 'provisional_no', 'payment_method', 'subtotal_minor', 'discount_minor',
      'tax_minor', 'total_minor', 'paid_minor', 'currency_code', 'created_at_utc', 'sync_attempts', 'status'], [
      { id: 'b1', org_id: SHOP_A, provisional_no: 'P-1', payment_method: 'cash', subtotal_minor: 1, discount_minor: 0,
        tax_minor: 0, total_minor: 1, paid_minor: 1, currency_code: 'PKR', created_at_utc: 'now', sync_attempts: 3 },
    ]);
    // NOT NULL with a default: the replace takes the default instead of the null.
    expect((await store.db.select('SELECT status, sync_attempts, balance_pending FROM bills'))[0]).toEqual({
      status: 'pending', sync_attempts: 3, balance_pending: 0,
    });
  });

  test('a row lacking a NOT NULL field without default refuses its whole statement', async () => {
    const rows = [party(1), party(2, { name: undefined }), party(3)];
    await expect(upsertRows('parties', cols, rows)).rejects.toThrow(/NOT NULL/i);
    expect(await count('SELECT COUNT(*) AS n FROM parties')).toBe(0);
  });

  test('names outside the schema never reach a statement', async () => {
    store.sent.length = 0;
    await expect(upsertRows('parties; DROP TABLE bills' as 'parties', cols, [party(1)])).rejects.toThrow(/unknown table/);
    await expect(upsertRows('parties', ['id', 'name) VALUES (1,2); --'], [party(1)])).rejects.toThrow(/unknown column/);
    expect(() => shopScope('org_id) OR 1=1 OR (1')).toThrow();
    await expect(keepOnlyShop(SHOP_A, ['bills' as 'products'], [])).rejects.toThrow(/never removed/);
    expect(store.sent).toEqual([]);
  });

  test('upsertGroup writes any number of rows as one statement, stores what binding would, and is all or nothing', async () => {
    store.sent.length = 0;
    const many = Array.from({ length: 1500 }, (_, i) => party(i));
    await upsertGroup('parties', cols, many);
    const executes = store.sent.filter((c) => c.cmd === 'plugin:sql|execute');
    expect(executes).toHaveLength(1);
    expect(await count('SELECT COUNT(*) AS n FROM parties')).toBe(1500);
    // each kind of value comes back as a bound one would: integer, real, text, null, booleans as 1/0
    const odd = [
      party(2000, { name: 'Say "ah" \\ Ärzte \u0001', phone: null, credit_limit_minor: 2.5, is_active: true }),
      party(2001, { credit_limit_minor: 9_007_199_254_740_991, is_active: false }),
    ];
    await upsertGroup('parties', cols, odd);
    await upsertRows('parties', cols, odd.map((r) => ({ ...r, id: r.id + '-bound' })));
    const back = await store.db.select<Record<string, unknown>>(
      "SELECT name, phone, credit_limit_minor, typeof(credit_limit_minor) AS t, is_active, typeof(is_active) AS ta FROM parties WHERE id IN ('p2000', 'p2000-bound', 'p2001', 'p2001-bound') ORDER BY id",
    );
    expect(back).toHaveLength(4);
    expect([back[0], back[2]]).toEqual([back[1], back[3]]);
    expect(back[0]).toMatchObject({ name: 'Say "ah" \\ Ärzte \u0001', phone: null, credit_limit_minor: 2.5, t: 'real', is_active: 1, ta: 'integer' });
    // one bad row refuses the whole group
    const rows = Array.from({ length: 300 }, (_, i) => party(3000 + i, i === 299 ? { name: undefined } : {}));
    await expect(upsertGroup('parties', cols, rows)).rejects.toThrow(/NOT NULL/i);
    expect(await count('SELECT COUNT(*) AS n FROM parties')).toBe(1504);
    // names outside the schema never reach a statement
    store.sent.length = 0;
    await expect(upsertGroup('parties', ['id', "name) SELECT 1; --"], [party(1)])).rejects.toThrow(/unknown column/);
    expect(store.sent).toEqual([]);
  });

  test('upsertStatement numbers rows by columns', () => {
    const { query, values } = upsertStatement('local_meta', ['key', 'value'], [{ key: 'a', value: '1' }, { key: 'b' }]);
    expect(query).toBe('INSERT OR REPLACE INTO local_meta (key, value) VALUES ($1, $2), ($3, $4)');
    expect(values).toEqual(['a', '1', 'b', null]);
  });
});

describe('openStore', () => {
  test('concurrent opens share one load and one sweep', async () => {
    store = await startTestStore({ open: false });
    const [a, b] = await Promise.all([openStore(), openStore()]);
    const c = await openStore();
    expect(a).toBe(b);
    expect(c).toBe(a);
    expect(store.sent.filter((s) => s.cmd === 'plugin:sql|load')).toHaveLength(1);
    expect(store.sent.filter((s) => String(s.args.query ?? '').startsWith('DELETE FROM bill_lines'))).toHaveLength(1);
    store.db = a;
  });

  test('the sweep removes lines whose bill is missing, at the next start', async () => {
    store = await startTestStore();
    const line = (id: string, bill: string) => ({
      id, bill_id: bill, product_id: 'p', product_name: 'P', batch_id: 'b', batch_no: '', qty: 1,
      unit_price_minor: 1, line_total_minor: 1, currency_code: 'PKR',
    });
    await upsertRows('bills', ['id', 'org_id', 'provisional_no', 'payment_method', 'subtotal_minor', 'discount_minor',
      'tax_minor', 'total_minor', 'paid_minor', 'currency_code', 'created_at_utc'], [
      { id: 'kept', org_id: SHOP_A, provisional_no: 'P-1', payment_method: 'cash', subtotal_minor: 1, discount_minor: 0,
        tax_minor: 0, total_minor: 1, paid_minor: 1, currency_code: 'PKR', created_at_utc: 'now' },
    ]);
    const lineCols = ['id', 'bill_id', 'product_id', 'product_name', 'batch_id', 'batch_no', 'qty', 'unit_price_minor',
      'line_total_minor', 'currency_code'];
    await upsertRows('bill_lines', lineCols, [line('l1', 'kept'), line('l2', 'gone'), line('l3', 'gone')]);
    await store.restart();
    const left = await store.db.select<{ id: string }>('SELECT id FROM bill_lines ORDER BY id');
    expect(left.map((r) => r.id)).toEqual(['l1']);
  });

  test('a failing sweep is logged and the handle is yielded all the same', async () => {
    store = await startTestStore();
    // An orphan line that cannot be deleted.
    await upsertRows('bill_lines', ['id', 'bill_id', 'product_id', 'product_name', 'batch_id', 'batch_no', 'qty',
      'unit_price_minor', 'line_total_minor', 'currency_code'], [
      { id: 'l1', bill_id: 'gone', product_id: 'p', product_name: 'P', batch_id: 'b', batch_no: '', qty: 1,
        unit_price_minor: 1, line_total_minor: 1, currency_code: 'PKR' },
    ]);
    await store.maintain("CREATE TRIGGER keep_lines BEFORE DELETE ON bill_lines BEGIN SELECT RAISE(ABORT, 'lines are kept'); END");
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    try {
      await store.restart();
      expect(log).toHaveBeenCalledWith('orphan bill line sweep failed (harmless):', expect.anything());
      expect(await count('SELECT COUNT(*) AS n FROM bills')).toBe(0);
    } finally {
      log.mockRestore();
    }
  });

  test('a failed load is remembered until the interface starts again', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'orvani-bad-'));
    writeFileSync(join(dir, 'ostrevin.db'), 'this is not a database file, not at all, no header here'.repeat(100));
    const tool = startSqlTool(dir);
    const loads: string[] = [];
    setTransport({
      invoke(cmd, args) {
        if (cmd === 'plugin:sql|load') loads.push(cmd);
        return tool.invoke(cmd, args);
      },
    });
    resetStoreForTests();
    try {
      const first = await openStore().then(() => null, (e: Error) => e);
      expect(first).toBeInstanceOf(Error);
      const second = await openStore().then(() => null, (e: Error) => e);
      expect(second).toBe(first);
      expect(await getMeta(META.role).then(() => null, (e: Error) => e)).toBe(first);
      expect(loads).toHaveLength(1);
    } finally {
      setTransport(null);
      resetStoreForTests();
      await tool.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('shop scope and clean-ups', () => {
  beforeEach(async () => {
    store = await startTestStore();
  });

  const SHOP_TABLES: CatalogTable[] = ['products', 'batches', 'parties', 'tax_rules', 'party_balances'];

  async function seedTwoShops() {
    for (const shop of [SHOP_A, SHOP_B]) {
      const tag = shop === SHOP_A ? 'a' : 'b';
      await upsertRows('org', ['id', 'name', 'currency_code', 'timezone'], [{ id: shop, name: tag, currency_code: 'PKR', timezone: 'Asia/Karachi' }]);
      await upsertRows('products', ['id', 'org_id', 'name', 'is_active', 'updated_at'], [{ id: `p${tag}`, org_id: shop, name: tag, is_active: 1, updated_at: 't' }]);
      await upsertRows('batches', ['id', 'org_id', 'product_id', 'batch_no', 'exp_date', 'qty_remaining', 'sale_price_minor', 'currency_code', 'is_active', 'updated_at'],
        [{ id: `b${tag}`, org_id: shop, product_id: `p${tag}`, batch_no: '1', exp_date: '2030-01-01', qty_remaining: 1, sale_price_minor: 1, currency_code: 'PKR', is_active: 1, updated_at: 't' }]);
      await upsertRows('parties', ['id', 'org_id', 'type', 'name', 'is_active', 'updated_at'], [{ id: `c${tag}`, org_id: shop, type: 'customer', name: tag, is_active: 1, updated_at: 't' }]);
      await upsertRows('tax_rules', ['id', 'org_id', 'name', 'rate_bps', 'applies_to', 'is_active', 'updated_at'], [{ id: `t${tag}`, org_id: shop, name: tag, rate_bps: 1, applies_to: 'all', is_active: 1, updated_at: 't' }]);
      await upsertRows('party_balances', ['party_id', 'org_id', 'balance_minor', 'synced_at'], [{ party_id: `c${tag}`, org_id: shop, balance_minor: 5, synced_at: 't' }]);
      await upsertRows('bills', ['id', 'org_id', 'provisional_no', 'payment_method', 'subtotal_minor', 'discount_minor', 'tax_minor', 'total_minor', 'paid_minor', 'currency_code', 'created_at_utc'],
        [{ id: `bill${tag}`, org_id: shop, provisional_no: 'P-1', payment_method: 'cash', subtotal_minor: 1, discount_minor: 0, tax_minor: 0, total_minor: 1, paid_minor: 1, currency_code: 'PKR', created_at_utc: 't' }]);
      await upsertRows('bill_lines', ['id', 'bill_id', 'product_id', 'product_name', 'batch_id', 'batch_no', 'qty', 'unit_price_minor', 'line_total_minor', 'currency_code'],
        [{ id: `line${tag}`, bill_id: `bill${tag}`, product_id: `p${tag}`, product_name: tag, batch_id: `b${tag}`, batch_no: '1', qty: 1, unit_price_minor: 1, line_total_minor: 1, currency_code: 'PKR' }]);
    }
    for (const t of ['products', 'batches', 'parties', 'tax_rules'] as const) await writeCursor(t, 'c');
    for (const [k, v] of Object.entries({ org_id: SHOP_A, role: 'cashier', nav: '{}', nav_logo: '', data_reset_at: 'x',
      balances_refreshed_at: 'y', pos_seq: '7', auto_print: '0', thermal_width: '58', hide_dashboard: '1' })) {
      await setMeta(k as (typeof META)[keyof typeof META], v);
    }
  }

  const tableCounts = async () => {
    const out: Record<string, number> = {};
    for (const t of [...SHOP_TABLES, 'org', 'sync_meta', 'bills', 'bill_lines']) out[t] = await count(`SELECT COUNT(*) AS n FROM ${t}`);
    return out;
  };
  const metaKeys = async () => (await store.db.select<{ key: string }>('SELECT key FROM local_meta ORDER BY key')).map((r) => r.key);

  test('shopScope keeps the recorded shop, or every row with the column set', async () => {
    await seedTwoShops();
    const q = `SELECT id FROM products WHERE org_id = ${shopScope('org_id')} ORDER BY id`;
    expect((await store.db.select<{ id: string }>(q)).map((r) => r.id)).toEqual(['pa']);
    expect((await store.db.select(`SELECT name FROM org WHERE id = ${shopScope('id')}`))).toEqual([{ name: 'a' }]);
    await store.db.execute("DELETE FROM local_meta WHERE key = 'org_id'");
    expect((await store.db.select<{ id: string }>(q)).map((r) => r.id)).toEqual(['pa', 'pb']);
  });

  test('keepOnlyShop with the all-zero id empties the catalog and keeps bills and device settings', async () => {
    await seedTwoShops();
    await keepOnlyShop(NO_SHOP_ID, SHOP_TABLES, SHOP_BOUND_META_KEYS);
    expect(await tableCounts()).toEqual({
      products: 0, batches: 0, parties: 0, tax_rules: 0, party_balances: 0, org: 0, sync_meta: 0, bills: 2, bill_lines: 2,
    });
    expect(await metaKeys()).toEqual(['auto_print', 'hide_dashboard', 'org_id', 'pos_seq', 'thermal_width']);
    expect(await getMeta(META.orgId)).toBe(SHOP_A);
  });

  test('keepOnlyShop with a shop keeps that shop only', async () => {
    await seedTwoShops();
    await keepOnlyShop(SHOP_B, SHOP_TABLES, SHOP_BOUND_META_KEYS);
    expect(await tableCounts()).toEqual({
      products: 1, batches: 1, parties: 1, tax_rules: 1, party_balances: 1, org: 1, sync_meta: 0, bills: 2, bill_lines: 2,
    });
    expect((await store.db.select('SELECT org_id FROM products'))).toEqual([{ org_id: SHOP_B }]);
  });

  test('resetShopTables forgets those cursors and that shop\'s rows only', async () => {
    await seedTwoShops();
    await resetShopTables(SHOP_A, ['products', 'batches', 'parties', 'party_balances']);
    expect(await tableCounts()).toEqual({
      products: 1, batches: 1, parties: 1, tax_rules: 2, party_balances: 1, org: 2, sync_meta: 1, bills: 2, bill_lines: 2,
    });
    expect(await readCursor('tax_rules')).toBe('c');
    expect(await readCursor('products')).toBe(CURSOR_START);
  });
});
