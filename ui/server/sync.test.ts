// The sync pass against the dev backend over real HTTP and the real SQL layer.
import { randomUUID } from 'node:crypto';
import WebSocket from 'ws';
import * as localStore from '../store';
import { META, getMeta, openStore, setMeta, upsertRows, TABLE_COLUMNS } from '../store';
import { startTestStore, type TestStore } from '../../tests/support/testStore';
import {
  addBill,
  countRows,
  lineOf,
  localBill,
  newShop,
  seeds,
  serverBills,
  signIn,
  startBackend,
  type Counter,
  type DevBackend,
  type FaultRule,
  type TestShop,
} from '../../tests/support/outboxBackend';
import { ServerClient } from './client';
import { cursorText, parseCursor } from './cursor';
import { readSaleBillFormat } from './shopRefresh';
import { setTransport } from '../host';
import { selectProductRows } from '../store/catalog';
import { balancesDue, createSyncRunner, PULLED_TABLES, WRITE_BACKLOG_GROUPS, type PullProgress, type SyncResult } from './sync';

describe('balancesDue', () => {
  const now = new Date('2025-05-01T12:00:00.000Z');
  const at = (ms: number) => new Date(now.getTime() - ms).toISOString();
  const base = { silent: true, pushedWithParty: 0, wiped: false, refreshedAt: at(120_000), now };
  it.each([
    ['a silent pass two minutes after a snapshot', {}, false],
    ['the same pass not silent', { silent: false }, true],
    ['a credit bill went up', { pushedWithParty: 1 }, true],
    ['the balances were wiped', { wiped: true }, true],
    ['no snapshot yet', { refreshedAt: null }, true],
    ['an empty stamp', { refreshedAt: '' }, true],
    ['an unreadable stamp', { refreshedAt: 'soon' }, true],
    ['a stamp from the future', { refreshedAt: at(-1000) }, true],
    ['just under five minutes', { refreshedAt: at(299_999) }, false],
    ['five minutes exactly', { refreshedAt: at(300_000) }, true],
  ])('%s → %s', (_name, over, due) => {
    expect(balancesDue({ ...base, ...over })).toBe(due);
  });
});

let b: DevBackend;
let store: TestStore;
const counters: Counter[] = [];

beforeAll(async () => {
  b = await startBackend();
});
afterAll(async () => {
  for (const c of counters) await c.dispose();
  await b?.stop();
});

async function counterFor(shop: TestShop): Promise<Counter> {
  const c = await signIn(b, shop.email);
  counters.push(c);
  return c;
}

const PRODUCTS = [
  { name: 'Panadol 500mg Tablet', salt: 'Paracetamol', barcode: '8961000000017', batches: [
    { batchNo: 'PN1', expiresInDays: 100, qty: 40, priceMinor: 2860 },
    { batchNo: 'PN2', expiresInDays: 400, qty: 300, priceMinor: 2860 },
  ] },
  { name: 'Risek 20mg Capsule', salt: 'Omeprazole', batches: [{ batchNo: 'RK1', expiresInDays: 200, qty: 45, priceMinor: 33000 }] },
  { name: 'Old Syrup', isActive: false, batches: [{ batchNo: 'OS1', expiresInDays: 20, qty: 3, priceMinor: 9000, isActive: false }] },
];

/** The (updated_at, id) pair of the last local row, as a cursor. */
async function localMax(table: string): Promise<{ ts: string; id: string }> {
  const db = await openStore();
  const rows = await db.select<{ ts: string; id: string }>(
    `SELECT updated_at AS ts, id FROM ${table} ORDER BY updated_at DESC, id DESC LIMIT 1`,
  );
  return rows[0];
}

async function cursors(): Promise<Record<string, string>> {
  const db = await openStore();
  const rows = await db.select<{ table_name: string; last_cursor: string }>('SELECT table_name, last_cursor FROM sync_meta');
  return Object.fromEntries(rows.map((r) => [r.table_name, r.last_cursor]));
}

async function serverCount(table: string, orgId: string): Promise<number> {
  const { rows } = await b.sql(`select count(*)::int as n from public.${table} where org_id = $1`, [orgId]);
  return Number(rows[0].n);
}

async function catalogCounts(orgId: string): Promise<number[]> {
  return Promise.all(PULLED_TABLES.map((t) => countRows(t.table, 'org_id = $1', [orgId])));
}

async function serverCatalogCounts(orgId: string): Promise<number[]> {
  return Promise.all(PULLED_TABLES.map((t) => serverCount(t.table, orgId)));
}

describe('runSyncPass against the dev backend', () => {
  beforeEach(async () => {
    store = await startTestStore();
  });
  afterEach(async () => {
    b.clearFaults();
    await store.dispose();
  });

  it('pulls every table on a first pass, writes the shop row with its format, and pulls nothing more next time', async () => {
    const shop = await newShop(b, {
      name: 'Shifa Pharmacy',
      address: 'Liberty Market, Lahore',
      ntn: '4212345-6',
      termsText: 'No returns after 3 days.',
      products: PRODUCTS,
      parties: [
        { name: 'Ahmed Raza', creditLimitMinor: 500000, openingBalanceMinor: 125000 },
        { name: 'Fatima Bibi', creditLimitMinor: null },
      ],
      taxRules: [{ name: 'GST', rateBps: 1800 }],
      billFormat: { look: 'table', show: { tot_tax: false } },
    });
    const c = await counterFor(shop);
    const run = createSyncRunner(c.syncDeps());

    const first = await run();
    expect(first).toEqual({ ok: true, pulled: 3 + 4 + 2 + 1, pushed: 0, rejectedBills: 0 });
    expect(await catalogCounts(shop.orgId)).toEqual([3, 4, 2, 1]);
    expect(await getMeta(META.orgId)).toBe(shop.orgId);
    expect(await getMeta(META.role)).toBe('owner');

    const db = await openStore();
    expect(await db.select('SELECT * FROM org')).toEqual([
      {
        id: shop.orgId, name: 'Shifa Pharmacy', currency_code: 'PKR', timezone: 'Asia/Karachi',
        address: 'Liberty Market, Lahore', phone: null, receipt_footer: null, drug_licence_no: null,
        ntn: '4212345-6', strn: null, terms_text: 'No returns after 3 days.',
        sale_look: 'table', sale_show: '{"tot_tax":false}',
      },
    ]);
    // the stored cursor is the last row pulled, in its compact form
    const stored = await cursors();
    for (const { table } of PULLED_TABLES) expect(stored[table]).toBe(cursorText(await localMax(table)));
    expect(stored.products.startsWith('{"ts":"')).toBe(true);
    // a non-silent pass takes the balance snapshot
    expect(await db.select('SELECT party_id, balance_minor FROM party_balances')).toEqual([
      { party_id: shop.parties[0].id, balance_minor: 125000 },
    ]);
    expect(await getMeta(META.balancesRefreshedAt)).toMatch(/Z$/);

    // the wire form of a catalog page
    const page = new URL(c.http.to('/rest/v1/products')[0].url);
    expect(page.searchParams.get('select')).toBe('id,org_id,name,salt,manufacturer,barcode,pack_size,category,is_active,updated_at');
    expect(page.searchParams.get('order')).toBe('updated_at.asc,id.asc');
    expect(page.searchParams.get('limit')).toBe('1000');
    expect(page.searchParams.get('offset')).toBeNull();
    expect(page.searchParams.get('or')).toBe(
      '(updated_at.gt."1970-01-01T00:00:00+00:00",and(updated_at.eq."1970-01-01T00:00:00+00:00",id.gt."00000000-0000-0000-0000-000000000000"))',
    );
    // the bound the engine starts its index from, implied by the `or`
    expect(page.searchParams.get('updated_at')).toBe('gte.1970-01-01T00:00:00+00:00');
    expect(page.search).toContain('%2B00%3A00');

    const before = await db.select<{ last_synced_at: string }>("SELECT last_synced_at FROM sync_meta WHERE table_name = 'tax_rules'");
    await new Promise((r) => setTimeout(r, 5));
    expect(await run()).toEqual({ ok: true, pulled: 0, pushed: 0, rejectedBills: 0 });
    expect(await cursors()).toEqual(stored);
    const after = await db.select<{ last_synced_at: string }>("SELECT last_synced_at FROM sync_meta WHERE table_name = 'tax_rules'");
    expect(after[0].last_synced_at > before[0].last_synced_at).toBe(true);
  });

  it('stores a server is_active of null or false as 0 and true as 1, and pulls changed rows again', async () => {
    const shop = await newShop(b, { products: PRODUCTS });
    const c = await counterFor(shop);
    const run = createSyncRunner(c.syncDeps());
    await b.sql('update public.products set is_active = null where id = $1', [shop.products[1].id]);
    await run();
    const db = await openStore();
    const rows = await db.select<{ id: string; is_active: number }>('SELECT id, is_active FROM products');
    const flag = Object.fromEntries(rows.map((r) => [r.id, r.is_active]));
    expect([flag[shop.products[0].id], flag[shop.products[1].id], flag[shop.products[2].id]]).toEqual([1, 0, 0]);

    await b.sql("update public.products set is_active = true, name = 'Risek 20mg Capsule (new pack)' where id = $1", [shop.products[1].id]);
    expect(await run()).toMatchObject({ ok: true, pulled: 1 });
    expect(await db.select('SELECT name, is_active FROM products WHERE id = $1', [shop.products[1].id])).toEqual([
      { name: 'Risek 20mg Capsule (new pack)', is_active: 1 },
    ]);
  });

  it('stores a member without a role as a cashier', async () => {
    const shop = await newShop(b, {}, null);
    const c = await counterFor(shop);
    await setMeta(META.role, 'viewer');
    expect(await createSyncRunner(c.syncDeps())(true)).toMatchObject({ ok: true });
    expect(await getMeta(META.role)).toBe('cashier');
  });

  it('fails the table rather than asking forever when full pages do not move the cursor', async () => {
    const shop = await newShop(b);
    const c = await counterFor(shop);
    const row = { id: randomUUID(), org_id: shop.orgId, name: 'GST', rate_bps: 1800, applies_to: 'all', is_active: true, updated_at: '2025-01-01T00:00:00+00:00' };
    b.fault({ path: '/rest/v1/tax_rules', status: 200, body: Array(1000).fill(row), times: 2 });
    const result = await createSyncRunner(c.syncDeps())(true);
    expect(result).toEqual({ ok: false, error: "tax_rules: the server's rows give no usable position to continue from" });
    expect(c.http.to('/rest/v1/tax_rules')).toHaveLength(2);
  });

  // One short last page whose greatest row is not a usable position.
  it.each<[string, Record<string, unknown>]>([
    ['a time in another form', { updated_at: '2025-06-01 00:00:00' }],
    ['a time that is not one', { updated_at: 'zzzz' }],
    ['an id that is no UUID', { id: 'ffffffff-not-a-uuid' }],
  ])('fails the table when a short page gives %s, and keeps the cursor it had', async (_name, over) => {
    const shop = await newShop(b);
    const c = await counterFor(shop);
    const good = { id: '00000000-0000-4000-8000-000000000001', org_id: shop.orgId, name: 'GST', rate_bps: 1800, applies_to: 'all', is_active: true, updated_at: '2025-01-01T00:00:00+00:00' };
    const run = createSyncRunner(c.syncDeps());
    b.fault({ path: '/rest/v1/tax_rules', status: 200, body: [good] });
    expect(await run(true)).toMatchObject({ ok: true });
    const stored = (await cursors()).tax_rules;
    expect(JSON.parse(stored)).toEqual({ ts: good.updated_at, id: good.id });

    const bad = { ...good, id: 'ffffffff-ffff-4fff-bfff-ffffffffffff', updated_at: '2025-06-01T00:00:00+00:00', ...over };
    b.fault({ path: '/rest/v1/tax_rules', status: 200, body: [good, bad] });
    expect(await run(true)).toEqual({ ok: false, error: "tax_rules: the server's rows give no usable position to continue from" });
    expect((await cursors()).tax_rules).toBe(stored);
  });

  it('takes two requests for exactly 1000 changed rows, the second after the last row', async () => {
    const shop = await newShop(b);
    await (await seeds()).generateCatalog(b.sql, shop.orgId, { products: 1000, batchesPerProduct: 0, parties: 0 });
    const c = await counterFor(shop);
    expect(await createSyncRunner(c.syncDeps())(true)).toMatchObject({ ok: true, pulled: 1000 });
    const pages = c.http.to('/rest/v1/products').map((r) => new URL(r.url).searchParams);
    expect(pages).toHaveLength(2);
    const last = await localMax('products');
    expect(pages[1].get('or')).toBe(`(updated_at.gt."${last.ts}",and(updated_at.eq."${last.ts}",id.gt."${last.id}"))`);
    expect(pages[1].get('updated_at')).toBe(`gte.${last.ts}`);
    expect(await countRows('products')).toBe(1000);
  });

  it('pulls every row once when rows with one updated_at straddle a page boundary', async () => {
    const shop = await newShop(b);
    await (await seeds()).generateCatalog(b.sql, shop.orgId, { products: 1500, batchesPerProduct: 0, parties: 0 });
    await b.sql("update public.products set updated_at = '2025-02-01T00:00:00Z' where org_id = $1", [shop.orgId]);
    const c = await counterFor(shop);
    expect(await createSyncRunner(c.syncDeps())(true)).toMatchObject({ ok: true, pulled: 1500 });
    expect(c.http.to('/rest/v1/products')).toHaveLength(2);
    expect(await countRows('products')).toBe(1500);
    expect(parseCursor((await cursors()).products)).toEqual(await localMax('products'));
  });

  describe('continues from a stored cursor', () => {
    let shop: TestShop;
    let c: Counter;
    beforeAll(async () => {
      shop = await newShop(b, {
        products: [1, 2, 3, 4].map((n) => ({ name: `Item ${n}` })),
      });
      c = await counterFor(shop);
      await b.sql("update public.products set updated_at = '2024-01-01T00:00:00Z' where id = any($1)", [[shop.products[0].id, shop.products[1].id]]);
      await b.sql("update public.products set updated_at = '2024-06-01T00:00:00Z' where id = any($1)", [[shop.products[2].id, shop.products[3].id]]);
    });

    it.each([
      ['a bare time from an older build', '2024-03-01T00:00:00+00:00', 2],
      ['a JSON cursor with a good time and an id that is not a UUID', '{"ts":"2024-06-01T00:00:00+00:00","id":"x"}', 2],
      ['text that begins with a brace but is not JSON', '{"ts":"2024-06-01', 4],
    ])('%s', async (_name, text, expected) => {
      // the same shop as before, so the pass keeps the stored cursors
      await setMeta(META.orgId, shop.orgId);
      const db = await openStore();
      await db.execute("INSERT INTO sync_meta (table_name, last_cursor, last_synced_at) VALUES ('products', $1, '2024-01-01T00:00:00.000Z')", [text]);
      expect(await createSyncRunner(c.syncDeps())(true)).toMatchObject({ ok: true, pulled: expected });
      expect(await countRows('products')).toBe(expected);
    });
  });

  it('on a change of shop drops the other shop\u2019s catalog and keys but keeps its bills queued and unsent', async () => {
    const shop = await newShop(b, { products: PRODUCTS, parties: [{ name: 'Debtor', openingBalanceMinor: 5000 }] });
    const c = await counterFor(shop);
    const other = randomUUID();
    await setMeta(META.orgId, other);
    await setMeta(META.role, 'viewer');
    await setMeta(META.nav, '{"items":[]}');
    await setMeta(META.balancesRefreshedAt, new Date().toISOString());
    await setMeta(META.autoPrint, '0');
    await upsertRows('org', ['id', 'name', 'currency_code', 'timezone'], [{ id: other, name: 'Old Shop', currency_code: 'PKR', timezone: 'Asia/Karachi' }]);
    await upsertRows('products', TABLE_COLUMNS.products, [{ id: randomUUID(), org_id: other, name: 'Old item', is_active: 1, updated_at: '2030-01-01T00:00:00+00:00' }]);
    await upsertRows('party_balances', TABLE_COLUMNS.party_balances, [{ party_id: randomUUID(), org_id: other, balance_minor: 100, synced_at: 'x' }]);
    const db = await openStore();
    // a far-ahead cursor of the old shop would hide the new shop's rows if it survived
    await db.execute("INSERT INTO sync_meta (table_name, last_cursor, last_synced_at) VALUES ('products', $1, 'x')", [
      cursorText({ ts: '2030-01-01T00:00:00+00:00', id: 'ffffffff-ffff-4fff-bfff-ffffffffffff' }),
    ]);
    const otherBill = await addBill({ orgId: other, lines: [lineOf(shop, 0)] });

    // silent, within minutes of the old shop's snapshot: taken all the same, as the balances were wiped
    const result = await createSyncRunner(c.syncDeps())(true);
    expect(result).toEqual({ ok: true, pulled: 3 + 4 + 1, pushed: 0, rejectedBills: 0 });
    expect(await db.select('SELECT id FROM org')).toEqual([{ id: shop.orgId }]);
    expect(await countRows('products', 'org_id = $1', [other])).toBe(0);
    expect(await countRows('products', 'org_id = $1', [shop.orgId])).toBe(3);
    expect(await db.select('SELECT org_id FROM party_balances')).toEqual([{ org_id: shop.orgId }]);
    expect(await getMeta(META.orgId)).toBe(shop.orgId);
    expect(await getMeta(META.role)).toBe('owner');
    expect(await getMeta(META.nav)).toBeNull();
    expect(await getMeta(META.autoPrint)).toBe('0');
    expect(await localBill(otherBill)).toMatchObject({ status: 'pending', sync_attempts: 0 });
    expect(c.http.to('/rpc/ingest_offline_bill')).toHaveLength(0);
    expect(await serverBills(b, otherBill)).toEqual([]);
  });

  it('empties the catalog and ends with no-membership once the membership is gone, keeping bills', async () => {
    const shop = await newShop(b, { products: PRODUCTS, parties: [{ name: 'Debtor', openingBalanceMinor: 5000 }], taxRules: [{ name: 'GST', rateBps: 1800 }] });
    const c = await counterFor(shop);
    const run = createSyncRunner(c.syncDeps());
    expect(await run()).toMatchObject({ ok: true });
    await setMeta(META.posSeq, '7');
    const bill = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0)] });
    await b.sql('update public.org_members set is_active = false where user_id = $1', [shop.userId]);

    expect(await run()).toEqual({ ok: false, error: 'no-membership' });
    for (const t of ['products', 'batches', 'parties', 'tax_rules', 'party_balances', 'org', 'sync_meta']) {
      expect(await countRows(t)).toBe(0);
    }
    expect(await getMeta(META.role)).toBeNull();
    expect(await getMeta(META.balancesRefreshedAt)).toBeNull();
    expect(await getMeta(META.orgId)).toBe(shop.orgId);
    expect(await getMeta(META.posSeq)).toBe('7');
    expect((await localBill(bill)).status).toBe('pending');
  });

  it('applies a new data reset once: empties and re-pulls products, batches and parties, keeps tax rules', async () => {
    const shop = await newShop(b, { products: PRODUCTS, parties: [{ name: 'Debtor', openingBalanceMinor: 5000 }], taxRules: [{ name: 'GST', rateBps: 1800 }] });
    const c = await counterFor(shop);
    const run = createSyncRunner(c.syncDeps());
    await run();
    const taxCursor = (await cursors()).tax_rules;
    // rows that the server no longer has: only a reset removes them
    const ghost = (table: 'products' | 'tax_rules') =>
      upsertRows(table, TABLE_COLUMNS[table], [{ id: randomUUID(), org_id: shop.orgId, name: 'ghost', rate_bps: 0, applies_to: 'all', is_active: 1, updated_at: '2000-01-01T00:00:00+00:00' }]);
    await ghost('products');
    await ghost('tax_rules');

    await b.sql("update public.orgs set data_reset_at = '2025-04-01T10:00:00Z' where id = $1", [shop.orgId]);
    expect(await run(true)).toEqual({ ok: true, pulled: 3 + 4 + 1, pushed: 0, rejectedBills: 0 });
    expect(await countRows('products')).toBe(3);
    expect(await countRows('tax_rules')).toBe(2);
    expect((await cursors()).tax_rules).toBe(taxCursor);
    expect(await countRows('party_balances')).toBe(1);
    expect(await getMeta(META.dataResetAt)).toBe('2025-04-01T10:00:00+00:00');

    // the same reset again does nothing
    await ghost('products');
    expect(await run(true)).toMatchObject({ ok: true, pulled: 0 });
    expect(await countRows('products')).toBe(4);
  });

  it('takes the snapshot when due only, and unmarks a credit bill uploaded in the same pass', async () => {
    const shop = await newShop(b, { products: PRODUCTS, parties: [{ name: 'Ahmed', creditLimitMinor: 900000, openingBalanceMinor: 5000 }] });
    const c = await counterFor(shop);
    const run = createSyncRunner(c.syncDeps());
    const debtorCalls = () => c.http.to('/rpc/get_debtors').length;
    await run(true);
    expect(debtorCalls()).toBe(1);
    await run(true);
    expect(debtorCalls()).toBe(1);
    await run(false);
    expect(debtorCalls()).toBe(2);

    const party = shop.parties[0].id;
    const bill = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 1)], partyId: party, method: 'other', paidMinor: 0 });
    expect(await run(true)).toMatchObject({ ok: true, pushed: 1 });
    expect(debtorCalls()).toBe(3);
    expect(await localBill(bill)).toMatchObject({ status: 'synced', balance_pending: 0 });
    const db = await openStore();
    expect(await db.select('SELECT balance_minor FROM party_balances WHERE party_id = $1', [party])).toEqual([{ balance_minor: 5000 + 33000 }]);
  });

  it('makes one pass of two quick calls, and a new one after it ended', async () => {
    const shop = await newShop(b, { products: PRODUCTS });
    const c = await counterFor(shop);
    const run = createSyncRunner(c.syncDeps());
    const reads = () => c.http.to('/rest/v1/org_members').length;
    const before = reads();
    const first = run(false);
    const second = run(true);
    expect(second).toBe(first);
    const [r1, r2] = await Promise.all([first, second]);
    expect(r1).toBe(r2);
    expect(r1).toMatchObject({ ok: true });
    expect(reads() - before).toBe(1);
    await run();
    expect(reads() - before).toBe(2);
  });

  it('ends with no-session when signed out, touching nothing', async () => {
    const client = new ServerClient(
      { url: b.apiUrl, anonKey: b.anonKey, backOfficeUrl: b.dashboardUrl },
      { storage: { getItem: () => null, setItem: () => undefined, removeItem: () => undefined }, realtimeTransport: WebSocket },
    );
    try {
      expect(await createSyncRunner({ server: client, backOfficeOrigin: null })()).toEqual({ ok: false, error: 'no-session' });
    } finally {
      await client.dispose();
    }
  });

  describe('failures', () => {
    let shop: TestShop;
    let c: Counter;
    beforeAll(async () => {
      shop = await newShop(b, { products: PRODUCTS, parties: [{ name: 'Debtor', openingBalanceMinor: 5000 }] });
      c = await counterFor(shop);
    });

    it('keeps the store untouched when the membership read fails', async () => {
      b.fault({ path: '/rest/v1/org_members', status: 500 });
      expect(await createSyncRunner(c.syncDeps())()).toEqual({ ok: false, error: 'injected fault 500' });
      expect(await countRows('local_meta')).toBe(0);
    });

    it('uploads bills but pulls nothing when the shop row read fails', async () => {
      const bill = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0)] });
      b.fault({ path: '/rest/v1/orgs', status: 502, body: { code: '', message: 'bad gateway' } });
      expect(await createSyncRunner(c.syncDeps())()).toEqual({ ok: false, error: 'bad gateway' });
      expect((await localBill(bill)).status).toBe('synced');
      expect(await countRows('products')).toBe(0);
      expect(await countRows('org')).toBe(0);
    });

    it('after a busy answer to an upload, the next silent pass leaves the outbox alone and a pass the cashier starts uploads', async () => {
      const bill = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0)], syncAttempts: 4 });
      const run = createSyncRunner(c.syncDeps());
      const uploads = () => c.http.to('/rest/v1/rpc/ingest_offline_bill').length;
      const before = uploads();
      b.fault({ path: '/rest/v1/rpc/ingest_offline_bill', status: 429 });
      expect(await run(true)).toMatchObject({ ok: true, pushed: 0, rejectedBills: 0 });
      expect(await run(true)).toMatchObject({ ok: true, pushed: 0 });
      expect(uploads() - before).toBe(1);
      expect(await localBill(bill)).toMatchObject({ status: 'pending', sync_attempts: 4 });
      expect(await run(false)).toMatchObject({ ok: true, pushed: 1 });
      expect((await localBill(bill)).status).toBe('synced');
    });

    it('names the table of a failed page and keeps the cursors of the tables before it', async () => {
      b.fault({ path: '/rest/v1/batches', status: 503 });
      expect(await createSyncRunner(c.syncDeps())()).toEqual({ ok: false, error: 'batches: injected fault 503' });
      expect(Object.keys(await cursors())).toEqual(['products']);
      expect(await countRows('products')).toBe(3);
    });

    it('reports a failed balance snapshot beside a successful pass and keeps the old snapshot', async () => {
      await upsertRows('party_balances', TABLE_COLUMNS.party_balances, [{ party_id: shop.parties[0].id, org_id: shop.orgId, balance_minor: 1, synced_at: 'old' }]);
      await setMeta(META.orgId, shop.orgId);
      b.fault({ path: '/rest/v1/rpc/get_debtors', status: 500, body: { code: 'XX000', message: 'debtors unavailable' } });
      const result = await createSyncRunner(c.syncDeps())();
      expect(result).toEqual({ ok: true, pulled: 3 + 4 + 1, pushed: 0, rejectedBills: 0, balancesError: 'get_debtors: debtors unavailable' });
      expect(c.log).toContainEqual(['party balance snapshot failed; keeping the previous one:', 'get_debtors: debtors unavailable']);
      const db = await openStore();
      expect(await db.select('SELECT balance_minor, synced_at FROM party_balances')).toEqual([{ balance_minor: 1, synced_at: 'old' }]);
    });

    it('fails the pass when the name ordering fails, once the tables after the products are in', async () => {
      // The ordering runs while the next tables arrive; its failure is still the pass's.
      await store.maintain('ALTER TABLE products_reorder RENAME TO products_reorder_away');
      const result = await createSyncRunner(c.syncDeps())();
      await store.maintain('ALTER TABLE products_reorder_away RENAME TO products_reorder');
      expect(result).toEqual({ ok: false, error: expect.stringContaining('no such table: products_reorder') });
      expect(Object.keys(await cursors()).sort()).toEqual(PULLED_TABLES.map((t) => t.table).sort());
      expect(await countRows('batches')).toBe(4);
      expect(await createSyncRunner(c.syncDeps())()).toMatchObject({ ok: true, pulled: 0 });
    });

    it('turns a failing local store into the pass\u2019s error', async () => {
      await store.tool.stop();
      const result: SyncResult = await createSyncRunner(c.syncDeps())();
      expect(result).toEqual({ ok: false, error: 'orvani-sql exited' });
    });
  });

  describe('a pass cut at any page', () => {
    let shop: TestShop;
    let c: Counter;
    beforeAll(async () => {
      shop = await newShop(b);
      await (await seeds()).generateCatalog(b.sql, shop.orgId, { products: 2100, batchesPerProduct: 1, parties: 1100 });
      await b.sql("insert into public.tax_rules (org_id, name, rate_bps) values ($1, 'GST', 1800)", [shop.orgId]);
      c = await counterFor(shop);
    });
    afterEach(() => {
      c.http.beforeSend = null;
    });

    it.each<[string, number, FaultRule['drop'] | number]>([
      ['products', 1, 'before'],
      ['products', 3, 503],
      ['batches', 2, 'before'],
      ['parties', 2, 500],
      ['tax_rules', 1, 'before'],
    ])('%s page %i (%s) leaves a store the next pass completes', async (table, page, how) => {
      let seen = 0;
      c.http.beforeSend = (url) => {
        if (url.pathname !== `/rest/v1/${table}`) return;
        seen += 1;
        if (seen === page) b.fault(typeof how === 'number' ? { path: url.pathname, status: how } : { path: url.pathname, drop: how });
      };
      const cut = await createSyncRunner(c.syncDeps())(true);
      expect(cut.ok).toBe(false);
      expect(cut.ok === false && cut.error.startsWith(`${table}: `)).toBe(true);
      expect((await cursors())[table]).toBeUndefined();
      c.http.beforeSend = null;

      expect(await createSyncRunner(c.syncDeps())(true)).toMatchObject({ ok: true });
      expect(await catalogCounts(shop.orgId)).toEqual(await serverCatalogCounts(shop.orgId));
      const stored = await cursors();
      for (const t of PULLED_TABLES) expect(stored[t.table]).toBe(cursorText(await localMax(t.table)));
      expect(await createSyncRunner(c.syncDeps())(true)).toMatchObject({ ok: true, pulled: 0 });
    });

    it('tells the rows so far of each table pulled from its start, then null; a later pass only null', async () => {
      const seen: (PullProgress | null)[] = [];
      const deps = { ...c.syncDeps(), writeGroupPages: 2, onProgress: (p: PullProgress | null) => seen.push(p) };
      expect(await createSyncRunner(deps)(true)).toMatchObject({ ok: true });
      expect(seen.at(-1)).toBeNull();
      // each table in pull order, rising by whole pages, at most a group of two at a time, to its count
      const counts = await serverCatalogCounts(shop.orgId);
      const steps = seen.slice(0, -1) as PullProgress[];
      expect([...new Set(steps.map((p) => p.table))]).toEqual(PULLED_TABLES.map((t) => t.table));
      PULLED_TABLES.forEach(({ table }, i) => {
        const rows = steps.filter((p) => p.table === table).map((p) => p.rows);
        expect(rows.at(-1)).toBe(counts[i]);
        rows.forEach((n, k) => {
          const rise = n - (k === 0 ? 0 : rows[k - 1]);
          expect(rise > 0 && rise <= 2000 && (n % 1000 === 0 || n === counts[i])).toBe(true);
        });
      });
      seen.length = 0;
      expect(await createSyncRunner(deps)(true)).toMatchObject({ ok: true, pulled: 0 });
      expect(seen).toEqual([null]);
    });
  });

  it('writes a page at once when no write is under way, and the pages that came meanwhile as one statement, up to the group', async () => {
    const shop = await newShop(b);
    await (await seeds()).generateCatalog(b.sql, shop.orgId, { products: 5100, batchesPerProduct: 0, parties: 0 });
    const c = await counterFor(shop);
    // The first write waits until the fifth page is asked for: pages two to four arrive meanwhile.
    let asked = 0;
    let release: () => void = () => {};
    const fifthAsked = new Promise<void>((r) => (release = r));
    c.http.beforeSend = (url) => {
      if (url.pathname === '/rest/v1/products' && ++asked === 5) release();
    };
    const writes: number[] = [];
    const store = {
      ...localStore,
      async upsertGroup(...args: Parameters<typeof localStore.upsertGroup>) {
        if (args[0] === 'products') {
          writes.push(args[2].length);
          if (writes.length === 1) await fifthAsked;
        }
        return localStore.upsertGroup(...args);
      },
    };
    expect(await createSyncRunner(c.syncDeps({ store, writeGroupPages: 3 }))(true)).toMatchObject({ ok: true, pulled: 5100 });
    // then page five alone or with six, as the write of the second group allowed
    expect(writes.slice(0, 2)).toEqual([1000, 3000]);
    expect([[1100], [1000, 100]]).toContainEqual(writes.slice(2));
    expect(await countRows('products')).toBe(5100);
  });

  it('goes on asking for pages while the store is held, until the backlog of groups is full', async () => {
    const shop = await newShop(b);
    await (await seeds()).generateCatalog(b.sql, shop.orgId, { products: 9100, batchesPerProduct: 0, parties: 0 });
    const c = await counterFor(shop);
    const backlog = WRITE_BACKLOG_GROUPS; // in pages, with groups of one page
    // The first write is held (as the catalog's ordering holds the store) until every page
    // the backlog allows is asked for: the one in the write, the backlog, one in flight.
    let asked = 0;
    let handed = 0; // pages handed to writes so far
    const excess: number[] = [];
    let release: () => void = () => {};
    const allAsked = new Promise<void>((r) => (release = r));
    c.http.beforeSend = (url) => {
      if (url.pathname !== '/rest/v1/products') return;
      excess.push(++asked - handed);
      if (asked === backlog + 2) release();
    };
    const store = {
      ...localStore,
      async upsertGroup(...args: Parameters<typeof localStore.upsertGroup>) {
        if (args[0] === 'products') {
          handed += Math.ceil(args[2].length / 1000);
          if (handed === 1) await allAsked;
        }
        return localStore.upsertGroup(...args);
      },
    };
    expect(await createSyncRunner(c.syncDeps({ store, writeGroupPages: 1 }))(true)).toMatchObject({ ok: true, pulled: 9100 });
    expect(asked).toBe(10);
    expect(Math.max(...excess)).toBe(backlog + 1);
    expect(await countRows('products')).toBe(9100);
  });

  it('asks for the next page before it encodes and writes the pages it has', async () => {
    const shop = await newShop(b);
    await (await seeds()).generateCatalog(b.sql, shop.orgId, { products: 5100, batchesPerProduct: 0, parties: 0 });
    const c = await counterFor(shop);
    let asked = 0;
    c.http.beforeSend = (url) => {
      if (url.pathname === '/rest/v1/products') asked++;
    };
    // At each write: the pages it holds so far, and the pages asked for by then.
    const seen: [number, number][] = [];
    let rows = 0;
    const store = {
      ...localStore,
      async upsertGroup(...args: Parameters<typeof localStore.upsertGroup>) {
        if (args[0] === 'products') {
          rows += args[2].length;
          seen.push([Math.ceil(rows / 1000), asked]);
        }
        return localStore.upsertGroup(...args);
      },
    };
    expect(await createSyncRunner(c.syncDeps({ store }))(true)).toMatchObject({ ok: true, pulled: 5100 });
    expect(seen.length).toBeGreaterThan(1);
    // Every write but the one of the last, short page finds the page after its own asked for.
    for (const [pages, askedThen] of seen) expect(askedThen).toBe(Math.min(pages + 1, 6));
  });

  describe('the SQL layer killed in the middle of a write of products', () => {
    let shop: TestShop;
    let c: Counter;
    beforeAll(async () => {
      shop = await newShop(b, { products: PRODUCTS });
      await (await seeds()).generateCatalog(b.sql, shop.orgId, { products: 4100, batchesPerProduct: 1, parties: 10 });
      c = await counterFor(shop);
    });

    it('keeps whole groups of pages only and the bill saved during the pull, and the next pass completes the table and uploads the bill', async () => {
      let pageWrites = 0;
      let keptRows = 0;
      let killedRows = 0;
      let billId: string | null = null;
      let killed: Promise<void> | null = null;
      const rowsOf = (args: Record<string, unknown>) => (JSON.parse(String((args.values as unknown[])[0])) as unknown[]).length;
      setTransport({
        async invoke(cmd, args) {
          const query = typeof args.query === 'string' ? args.query : '';
          const productsWrite = killed === null && cmd === 'plugin:sql|execute' && query.includes(' INSERT OR REPLACE INTO products ');
          if (productsWrite && ++pageWrites === 2) {
            killedRows = rowsOf(args);
            // a sale at the counter between two groups, answered before the cut
            billId = await addBill({ orgId: shop.orgId, lines: [lineOf(shop, 0)] });
            const answer = store.tool.invoke(cmd, args);
            // the group's statement has gone out to the tool when it dies
            killed = new Promise<void>((r) => setImmediate(r)).then(() => store.tool.kill());
            return answer;
          }
          if (productsWrite) keptRows += rowsOf(args);
          return store.tool.invoke(cmd, args);
        },
      });
      const cut = await createSyncRunner(c.syncDeps())(true);
      expect(cut).toEqual({ ok: false, error: 'orvani-sql exited' });
      await killed;
      expect(billId).not.toBeNull();

      await store.restart();
      const kept = await countRows('products');
      // the first write is in; the second is all there or not at all, never a page of it
      expect(killedRows).toBeGreaterThan(0);
      expect([keptRows, keptRows + killedRows]).toContain(kept);
      expect((await cursors()).products).toBeUndefined();
      expect(await localBill(billId!)).toMatchObject({ status: 'pending' });

      expect(await createSyncRunner(c.syncDeps())(true)).toMatchObject({ ok: true, pushed: 1 });
      expect(await catalogCounts(shop.orgId)).toEqual(await serverCatalogCounts(shop.orgId));
      expect(await localBill(billId!)).toMatchObject({ status: 'synced' });
      expect(await serverBills(b, billId!)).toHaveLength(1);
    });

    it('puts the catalog in name order after the products, all or nothing, and a pass after a cut there does it', async () => {
      const unordered = async () =>
        (
          await (await openStore()).select<{ n: number }>(
            'SELECT (SELECT COUNT(*) FROM products WHERE rowid > (SELECT ordered_through FROM products_order)) + ' +
              '(SELECT COUNT(*) FROM products_order_stale) AS n',
          )
        )[0].n;
      let killed: Promise<void> | null = null;
      setTransport({
        invoke(cmd, args) {
          const query = typeof args.query === 'string' ? args.query : '';
          if (killed === null && query.startsWith('INSERT INTO products_reorder')) {
            const answer = store.tool.invoke(cmd, args);
            killed = new Promise<void>((r) => setImmediate(r)).then(() => store.tool.kill());
            return answer;
          }
          return store.tool.invoke(cmd, args);
        },
      });
      expect(await createSyncRunner(c.syncDeps())(true)).toEqual({ ok: false, error: 'orvani-sql exited' });
      await killed;
      await store.restart();
      // The products are all in, ordered or not; the next pass pulls no product again, and orders them.
      const [products] = await serverCatalogCounts(shop.orgId);
      expect(await countRows('products')).toBe(products);
      expect([0, products]).toContain(await unordered());
      expect((await cursors()).products).toBe(cursorText(await localMax('products')));
      expect(await createSyncRunner(c.syncDeps())(true)).toMatchObject({ ok: true });
      expect(await countRows('products')).toBe(products);
      expect(await unordered()).toBe(0);
      const [some] = await (await openStore()).select<{ id: string; name: string }>(
        'SELECT id, name FROM products WHERE is_active = 1 ORDER BY id LIMIT 1 OFFSET 1234',
      );
      expect((await selectProductRows(some.name)).map((r) => r.id)).toContain(some.id);
    });
  });
});

describe('readSaleBillFormat', () => {
  let shop: TestShop;
  let c: Counter;
  beforeAll(async () => {
    shop = await newShop(b);
    c = await counterFor(shop);
  });
  beforeEach(async () => {
    store = await startTestStore();
    await upsertRows('org', TABLE_COLUMNS.org, [{ id: shop.orgId, name: 'S', currency_code: 'PKR', timezone: 'Asia/Karachi', sale_look: 'classic', sale_show: '{"cust_name":false}' }]);
    await b.sql('delete from public.bill_formats where org_id = $1', [shop.orgId]);
  });
  afterEach(async () => {
    b.clearFaults();
    await store.dispose();
  });

  const format = (look: string | null, show: string | null) =>
    b.sql("insert into public.bill_formats (org_id, doc_type, look, show) values ($1, 'sale', $2, $3)", [shop.orgId, look, show]);
  const stored = { sale_look: 'classic', sale_show: '{"cust_name":false}' };

  it.each<[string, () => Promise<unknown>, object]>([
    ['a format with show null shows everything', () => format('Table', null), { sale_look: 'Table', sale_show: '{}' }],
    ['a format with flags', () => format('table', '{"item_batch":false}'), { sale_look: 'table', sale_show: '{"item_batch":false}' }],
    ['no sale format', async () => b.sql("insert into public.bill_formats (org_id, doc_type, look) values ($1, 'purchase', 'table')", [shop.orgId]), { sale_look: null, sale_show: null }],
    ['two sale formats keep the stored one', async () => { await format('table', null); await format('classic', null); }, stored],
    ['no connection keeps the stored one', async () => b.fault({ path: '/rest/v1/bill_formats', drop: 'before' }), stored],
    ['a server error keeps the stored one', async () => b.fault({ path: '/rest/v1/bill_formats', status: 500 }), stored],
  ])('%s', async (_name, arrange, expected) => {
    await arrange();
    expect(await readSaleBillFormat(c.client.supabase, shop.orgId)).toEqual(expected);
  });
});
