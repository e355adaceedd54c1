// The customer balance snapshot against the dev backend and the real SQL layer.
import { randomUUID } from 'node:crypto';
import { META, getMeta, openStore, upsertRows, TABLE_COLUMNS } from '../store';
import { startTestStore, type TestStore } from '../../tests/support/testStore';
import {
  addBill,
  countRows,
  lineOf,
  newShop,
  signIn,
  startBackend,
  type Counter,
  type DevBackend,
  type TestShop,
} from '../../tests/support/outboxBackend';
import { snapshotBalances } from './balances';

let b: DevBackend;
let shop: TestShop;
let c: Counter;
let store: TestStore;
let debtorIds: string[];

// A clock that moves one second per reading, so the stamp and the refresh time differ.
function steppingClock(start = Date.UTC(2025, 4, 1, 9, 0, 0)) {
  let t = start;
  return () => new Date((t += 1000));
}

beforeAll(async () => {
  b = await startBackend();
  shop = await newShop(b, {
    products: [{ name: 'Panadol', batches: [{ batchNo: 'PN1', expiresInDays: 300, qty: 100, priceMinor: 2860 }] }],
  });
  // exactly 1000 customers owe something, one more owes nothing
  const { rows } = await b.sql(
    `insert into public.parties (org_id, name, opening_balance_minor)
     select $1, 'Customer ' || i, case when i <= 1000 then 100 * i else 0 end from generate_series(1, 1001) i
     returning id, opening_balance_minor`,
    [shop.orgId],
  );
  debtorIds = rows.filter((r) => Number(r.opening_balance_minor) > 0).map((r) => String(r.id));
  c = await signIn(b, shop.email);
});
afterAll(async () => {
  await c?.dispose();
  await b?.stop();
});
beforeEach(async () => {
  store = await startTestStore();
  c.http.sent.length = 0;
});
afterEach(async () => {
  c.http.beforeSend = null;
  b.clearFaults();
  await store.dispose();
});

const DEBTORS = '/rest/v1/rpc/get_debtors';

describe('snapshotBalances', () => {
  it('pages through exactly 1000 debtors, replaces changed rows and drops customers who owe nothing now', async () => {
    const gone = randomUUID();
    await upsertRows('party_balances', TABLE_COLUMNS.party_balances, [
      { party_id: gone, org_id: shop.orgId, balance_minor: 999, synced_at: 'old' },
      { party_id: debtorIds[0], org_id: shop.orgId, balance_minor: 1, synced_at: 'old' },
    ]);
    const now = steppingClock();
    await snapshotBalances(shop.orgId, { supabase: c.client.supabase, now });

    const pages = c.http.to(DEBTORS).map((r) => new URL(r.url).searchParams);
    expect(pages.map((p) => [p.get('offset'), p.get('limit')])).toEqual([['0', '1000'], ['1000', '1000']]);
    expect(pages[0].get('select')).toBe('party_id,balance_minor');
    expect(pages[0].get('order')).toBe('party_id.asc');
    expect(JSON.parse(c.http.to(DEBTORS)[0].body ?? '{}')).toEqual({ p_org_id: shop.orgId });
    expect(c.http.to(DEBTORS)[0].headers.prefer).toBe('return=representation');

    const db = await openStore();
    expect(await countRows('party_balances')).toBe(1000);
    expect(await countRows('party_balances', 'party_id = $1', [gone])).toBe(0);
    const stamp = '2025-05-01T09:00:01.000Z';
    expect(await db.select('SELECT balance_minor, synced_at FROM party_balances WHERE party_id = $1', [debtorIds[0]])).toEqual([
      { balance_minor: 100, synced_at: stamp },
    ]);
    expect(await countRows('party_balances', 'synced_at != $1', [stamp])).toBe(0);
    // the refresh time is read after the work, not copied from the stamp
    expect(await getMeta(META.balancesRefreshedAt)).toBe('2025-05-01T09:00:02.000Z');
  });

  it('stores an amount sent as numeric text as the same number', async () => {
    const party = randomUUID();
    b.fault({ path: DEBTORS, status: 200, body: [{ party_id: party, balance_minor: '123456' }] });
    await snapshotBalances(shop.orgId, { supabase: c.client.supabase });
    const db = await openStore();
    expect(await db.select('SELECT balance_minor, typeof(balance_minor) AS t FROM party_balances')).toEqual([
      { balance_minor: 123456, t: 'integer' },
    ]);
  });

  it('skips a balance that is not a whole number with a diagnostic line; the rest of the snapshot is written', async () => {
    const [good, text, nan, bad, empty, none, half, old] = Array.from({ length: 8 }, () => randomUUID());
    await upsertRows('party_balances', TABLE_COLUMNS.party_balances, [
      { party_id: bad, org_id: shop.orgId, balance_minor: 4200, synced_at: 'old' },
      { party_id: old, org_id: shop.orgId, balance_minor: 99, synced_at: 'old' },
    ]);
    // A numeric NaN of the database comes out of its JSON as the text "NaN".
    b.fault({ path: DEBTORS, status: 200, body: [
      { party_id: good, balance_minor: 500 }, { party_id: text, balance_minor: ' 700 ' }, { party_id: nan, balance_minor: 'NaN' },
      { party_id: bad, balance_minor: '12abc' }, { party_id: empty, balance_minor: '' }, { party_id: none, balance_minor: null },
      { party_id: half, balance_minor: 12.5 },
    ] });
    const log = vi.fn();
    await snapshotBalances(shop.orgId, { supabase: c.client.supabase, log });
    const db = await openStore();
    expect(await db.select('SELECT party_id, balance_minor FROM party_balances ORDER BY balance_minor')).toEqual([
      { party_id: good, balance_minor: 500 },
      { party_id: text, balance_minor: 700 },
      // what the last snapshot said stays for the customer whose balance could not be read
      { party_id: bad, balance_minor: 4200 },
    ]);
    expect(log.mock.calls).toEqual([
      ['party balance is not a number; skipping it:', nan, '"NaN"'],
      ['party balance is not a number; skipping it:', bad, '"12abc"'],
      ['party balance is not a number; skipping it:', empty, '""'],
      ['party balance is not a number; skipping it:', none, 'null'],
      ['party balance is not a number; skipping it:', half, '12.5'],
    ]);
    expect(await getMeta(META.balancesRefreshedAt)).not.toBeNull();
  });

  it('writes nothing when the second page fails', async () => {
    const marked = await addBill({ orgId: shop.orgId, lines: [lineOf(shop)], status: 'synced', balancePending: 1 });
    await upsertRows('party_balances', TABLE_COLUMNS.party_balances, [{ party_id: debtorIds[5], org_id: shop.orgId, balance_minor: 7, synced_at: 'old' }]);
    let n = 0;
    c.http.beforeSend = (url) => {
      if (url.pathname === DEBTORS && ++n === 2) b.fault({ path: DEBTORS, status: 500, body: { code: 'XX000', message: 'boom' } });
    };
    await expect(snapshotBalances(shop.orgId, { supabase: c.client.supabase })).rejects.toThrow(/^get_debtors: boom$/);
    const db = await openStore();
    expect(await db.select('SELECT party_id, balance_minor FROM party_balances')).toEqual([{ party_id: debtorIds[5], balance_minor: 7 }]);
    expect(await db.select('SELECT balance_pending FROM bills WHERE id = $1', [marked])).toEqual([{ balance_pending: 1 }]);
    expect(await getMeta(META.balancesRefreshedAt)).toBeNull();
  });

  it('clears 450 captured marks in statements of 200, 200 and 50 and leaves a mark set meanwhile', async () => {
    const rows = Array.from({ length: 450 }, (_, i) => ({
      id: randomUUID(), org_id: shop.orgId, provisional_no: `P-${i}`, party_id: null, payment_method: 'cash',
      subtotal_minor: 100, discount_minor: 0, tax_minor: 0, total_minor: 100, paid_minor: 100, currency_code: 'PKR',
      status: 'synced', created_at_utc: '2025-01-01T00:00:00.000Z', balance_pending: 1,
    }));
    await upsertRows('bills', Object.keys(rows[0]) as (typeof TABLE_COLUMNS.bills)[number][], rows);
    // a bill of another shop keeps its mark
    const otherShop = await addBill({ orgId: randomUUID(), lines: [lineOf(shop)], status: 'synced', balancePending: 1 });
    // a bill marked after the capture is not in this answer for sure: it stays marked
    let late: string | null = null;
    c.http.beforeSend = async (url) => {
      if (url.pathname === DEBTORS && late === null) {
        late = await addBill({ orgId: shop.orgId, lines: [lineOf(shop)], status: 'synced', balancePending: 1 });
      }
    };
    store.sent.length = 0;
    await snapshotBalances(shop.orgId, { supabase: c.client.supabase });

    const clears = store.sent
      .filter((s) => String(s.args.query).startsWith('UPDATE bills SET balance_pending = 0 WHERE id IN ('))
      .map((s) => (s.args.values as unknown[]).length);
    expect(clears).toEqual([200, 200, 50]);
    const last = store.sent.find((s) => (s.args.values as unknown[] | undefined)?.length === 50);
    expect(String(last?.args.query)).toBe(
      `UPDATE bills SET balance_pending = 0 WHERE id IN (${Array.from({ length: 50 }, (_, i) => `$${i + 1}`).join(', ')})`,
    );
    expect(await countRows('bills', 'balance_pending = 1')).toBe(2);
    expect(await countRows('bills', 'balance_pending = 1 AND id IN ($1, $2)', [late, otherShop])).toBe(2);
  });
});
