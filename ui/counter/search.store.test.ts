import { groupSearchRows, searchCustomers, searchProducts } from './search';
import {
  findProductRows,
  orderCatalog,
  likePattern,
  type ProductSearchRow,
  type ProductSearchWay,
} from '../store/catalog';
import { startTestStore, type TestStore } from '../../tests/support/testStore';
import { FIXTURE_SHOP, seedBatches, seedParties, seedProducts, seedShop } from '../../tests/support/counterFixtures';
import { upsertRows } from '../store';

let store: TestStore;
beforeEach(async () => {
  store = await startTestStore();
  await seedShop();
});
afterEach(async () => {
  await store.dispose();
});

const names = (list: { name: string }[]) => list.map((p) => p.name);

describe('searchProducts on a small catalog', () => {
  test('%, _ and \\ match only themselves', async () => {
    await seedProducts([
      { id: '1', name: '10%_a strip' },
      { id: '2', name: '10xya strip' },
      { id: '3', name: '100 a' },
      { id: '4', name: 'Cream 5% w/w' },
      { id: '5', name: 'Cream 50 g' },
      { id: '6', name: 'Syrup_120ml' },
      { id: '7', name: 'Syrup 120ml' },
      { id: '8', name: 'Eye drops a\\b' },
      { id: '9', name: 'Eye drops ab' },
    ]);
    expect(names(await searchProducts('10%_a'))).toEqual(['10%_a strip']);
    expect(names(await searchProducts('%'))).toEqual(['10%_a strip', 'Cream 5% w/w']);
    expect(names(await searchProducts('_'))).toEqual(['10%_a strip', 'Syrup_120ml']);
    expect(names(await searchProducts('a\\b'))).toEqual(['Eye drops a\\b']);
    expect(names(await searchProducts('\\'))).toEqual(['Eye drops a\\b']);
  });

  test('a term with a NUL or another control character is searched as written', async () => {
    await seedProducts([
      { id: '1', name: 'Panadol Extra' },
      { id: '2', name: 'Panadol\tExtra' },
    ]);
    expect(names(await searchProducts('panadol\u0000extra'))).toEqual([]);
    expect(names(await searchProducts('dol\textra'))).toEqual(['Panadol\tExtra']);
    expect(names(await searchProducts('\u0001extra'))).toEqual([]);
    expect(names(await searchProducts('pan\u0000'))).toEqual([]);
  });

  test('name and salt match anywhere ignoring ASCII case; barcode only whole and exact', async () => {
    await seedProducts([
      { id: '1', name: 'Panadol', salt: 'Paracetamol', barcode: '8961234500017' },
      { id: '2', name: 'Calpol syrup', salt: 'PARACETAMOL' },
      { id: '3', name: 'Brufen', salt: 'Ibuprofen', barcode: 'ABC123' },
      { id: '4', name: 'Flagyl', salt: null, barcode: '896123' },
    ]);
    expect(names(await searchProducts('paraCETAMOL'))).toEqual(['Calpol syrup', 'Panadol']);
    expect(names(await searchProducts('  8961234500017 '))).toEqual(['Panadol']);
    expect(names(await searchProducts('896123'))).toEqual(['Flagyl']); // not a prefix of Panadol's code
    expect(names(await searchProducts('abc123'))).toEqual([]);
    expect(names(await searchProducts('ABC123'))).toEqual(['Brufen']);
  });

  test('products with stock come first; batches earliest first; UTC day decides expiry', async () => {
    await seedProducts([
      { id: 'a', name: 'Amoxil' },
      { id: 'b', name: 'Augmentin' },
      { id: 'c', name: 'Avil' },
      { id: 'd', name: 'Arinac' },
      { id: 'e', name: 'Anafortan', is_active: 0 },
    ]);
    await seedBatches([
      { id: 'a-expired', product_id: 'a', exp_date: '2025-03-08' },
      { id: 'a-inactive', product_id: 'a', exp_date: '2031-01-01', is_active: 0 },
      { id: 'a-empty', product_id: 'a', exp_date: '2031-01-01', qty_remaining: 0 },
      { id: 'b-late', product_id: 'b', exp_date: '2027-05-01' },
      { id: 'b-today', product_id: 'b', exp_date: '2025-03-09' },
      { id: 'b-mid', product_id: 'b', exp_date: '2026-01-01' },
      { id: 'd-1', product_id: 'd', exp_date: '2026-01-01' },
      { id: 'e-1', product_id: 'e', exp_date: '2026-01-01' },
    ]);
    // 02:00 in Karachi on the 10th is still the 9th in UTC.
    const found = await searchProducts('a', new Date('2025-03-10T02:00:00+05:00'));
    expect(names(found)).toEqual(['Arinac', 'Augmentin', 'Amoxil', 'Avil']);
    expect(found[1].batches.map((b) => b.batch_id)).toEqual(['b-today', 'b-mid', 'b-late']);
    expect(found[2].batches).toEqual([]);
    expect(found[3].batches).toEqual([]);
    // A day later in UTC the batch that expired "today" is gone.
    const later = await searchProducts('augmentin', new Date('2025-03-10T06:00:00Z'));
    expect(later[0].batches.map((b) => b.batch_id)).toEqual(['b-mid', 'b-late']);
  });

  test('at most 12 products; blank text sends nothing', async () => {
    await seedProducts(Array.from({ length: 20 }, (_, i) => ({ id: `p${i}`, name: `Tab ${String(i).padStart(2, '0')}` })));
    const found = await searchProducts('tab');
    expect(found).toHaveLength(12);
    expect(found[0].name).toBe('Tab 00');
    store.sent.length = 0;
    expect(await searchProducts('  \t ')).toEqual([]);
    expect(store.sent).toEqual([]);
  });
});

describe('searchCustomers', () => {
  test('customers and both-kinds only, active only, by any part of the phone, by name, at most 10', async () => {
    await seedParties([
      { id: 'c1', name: 'Zahid', phone: '0300-1234567' },
      { id: 'c2', name: 'Ahmed Ali', phone: '0321-7654321', credit_limit_minor: 500000 },
      { id: 'c3', name: 'Bilal', type: 'both', phone: null },
      { id: 's1', name: 'Supplier 1234', type: 'supplier', phone: '1234' },
      { id: 'c4', name: 'Old 1234', is_active: 0 },
      ...Array.from({ length: 12 }, (_, i) => ({ id: `m${i}`, name: `Many ${String(i).padStart(2, '0')}` })),
    ]);
    expect(await searchCustomers('1234')).toEqual([
      { id: 'c1', type: 'customer', name: 'Zahid', phone: '0300-1234567', credit_limit_minor: null, owed_minor: 0 },
    ]);
    expect((await searchCustomers('765')).map((c) => c.credit_limit_minor)).toEqual([500000]);
    expect((await searchCustomers('bil')).map((c) => c.id)).toEqual(['c3']);
    const many = await searchCustomers('many');
    expect(many.map((c) => c.name)).toEqual(Array.from({ length: 10 }, (_, i) => `Many ${String(i).padStart(2, '0')}`));
    expect(await searchCustomers('%')).toEqual([]);
  });

  test('what a customer owes: the server balance plus credit bills it has not counted yet', async () => {
    await seedParties([{ id: 'c1', name: 'Ahmed Ali', credit_limit_minor: 500000 }, { id: 'c2', name: 'Ahmed Khan' }]);
    await upsertRows('party_balances', ['party_id', 'org_id', 'balance_minor', 'synced_at'], [
      { party_id: 'c1', org_id: FIXTURE_SHOP, balance_minor: 120000, synced_at: 't' },
    ]);
    const cols = ['id', 'org_id', 'provisional_no', 'party_id', 'payment_method', 'subtotal_minor', 'discount_minor',
      'tax_minor', 'total_minor', 'paid_minor', 'currency_code', 'status', 'created_at_utc', 'balance_pending'] as const;
    const bill = (id: string, status: string, total: number, paid: number, balancePending: number) => ({
      id, org_id: FIXTURE_SHOP, provisional_no: `P-${id}`, party_id: 'c1', payment_method: 'other', subtotal_minor: total,
      discount_minor: 0, tax_minor: 0, total_minor: total, paid_minor: paid, currency_code: 'PKR', status,
      created_at_utc: 't', balance_pending: balancePending,
    });
    await upsertRows('bills', cols, [
      bill('1', 'pending', 30000, 0, 0), // counted: not uploaded yet
      bill('2', 'synced', 5000, 0, 1), // counted: uploaded, not yet in the balance
      bill('3', 'synced', 7000, 0, 0), // in the balance already
      bill('4', 'rejected', 9000, 0, 1), // never a debt
      bill('5', 'pending', 1000, 4000, 0), // overpaid counts as nothing owed
    ]);
    expect((await searchCustomers('ahmed')).map((c) => [c.id, c.owed_minor])).toEqual([['c1', 155000], ['c2', 0]]);
  });
});

// The product query exactly as the counter first ran it: the plain join ordered by name.
// The faster statement must give the same rows in the same order for every term.
const PLAIN_PRODUCT_QUERY =
  'SELECT p.id, p.name, p.salt, b.id AS batch_id, b.batch_no, b.exp_date, b.qty_remaining, b.sale_price_minor, b.currency_code ' +
  'FROM products p LEFT JOIN batches b ON b.product_id = p.id AND b.is_active = 1 ' +
  "WHERE p.is_active = 1 AND (p.name LIKE $1 ESCAPE '\\' OR p.salt LIKE $1 ESCAPE '\\' OR p.barcode = $2) " +
  'ORDER BY p.name LIMIT 200';

describe('the fast product statements against the plain one', () => {
  test('same rows, same order, over a generated catalog', async () => {
    const db = store.db;
    // 3,000 products inserted out of name order, with repeated names (ties), names and salts
    // holding %, _ and \, duplicate and missing barcodes, and every 13th product inactive.
    await db.execute(`INSERT INTO products (id, org_id, name, salt, manufacturer, barcode, pack_size, category, is_active, updated_at)
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
      SELECT printf('prod-%05d', (i * 7919) % 3001), 'shop',
        CASE WHEN i % 10 = 0 THEN 'Same Name'
             WHEN i % 97 = 0 THEN 'Cream ' || (i % 7) || '% w/w'
             WHEN i % 89 = 0 THEN 'Syrup_' || (i % 5)
             WHEN i % 83 = 0 THEN 'Drops a\\b ' || (i % 3)
             ELSE substr('PanadolBrufenAugmentinFlagylRisekCalpolDisprinAmoxil', 1 + (i * 31) % 40, 4 + i % 9) || ' ' || ((i * 37) % 211) END,
        CASE i % 6 WHEN 0 THEN NULL WHEN 1 THEN 'Paracetamol' WHEN 2 THEN 'ibuprofen' WHEN 3 THEN 'Amoxicillin 50%'
             WHEN 4 THEN 'metro_nidazole' ELSE 'Omeprazole' END,
        NULL,
        CASE WHEN i % 11 = 0 THEN NULL WHEN i % 17 = 0 THEN '8900000017' ELSE printf('89%08d', i) END,
        NULL, NULL, CASE WHEN i % 13 = 0 THEN 0 ELSE 1 END, 't'
      FROM n`);
    // 170 products at the very start of the name order and 60 at its end share a salt and
    // have no batches: the first names alone give 170 rows, short of 200.
    await db.execute(`INSERT INTO products (id, org_id, name, salt, is_active, updated_at)
      WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 229)
      SELECT printf('kest-%03d', k), 'shop', CASE WHEN k < 170 THEN printf('0 Early %03d', k) ELSE printf('zz Late %03d', k) END,
        'Kestrelol', 1, 't'
      FROM n`);
    // Batches arrive in an order unrelated to their products; some inactive, empty or expired.
    // Only a third of the products have batches, so many products give a single row.
    await db.execute(`INSERT INTO batches (id, org_id, product_id, batch_no, exp_date, qty_remaining, sale_price_minor, currency_code, is_active, updated_at)
      WITH RECURSIVE n(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM n WHERE j < 9000)
      SELECT printf('batch-%05d', (j * 5003) % 9001), 'shop', printf('prod-%05d', (((j * 4099) % 1000 + 1) * 7919 * 3) % 3001), 'B' || j,
        printf('20%02d-%02d-01', 24 + j % 6, 1 + j % 12), (j * 13) % 9, 100 + j % 700, 'PKR',
        CASE WHEN j % 7 = 0 THEN 0 ELSE 1 END, 't'
      FROM n`);
    // In name order from here on; what follows is checked one by one until the next ordering.
    await orderCatalog();
    // The products with the highest rowids go, so the next ones take rowids among the ordered.
    await db.execute('DELETE FROM products WHERE rowid > (SELECT MAX(rowid) - 3 FROM products)');
    await seedProducts([{ id: 'reused-1', name: '0 Reused Panadol', salt: 'Paracetamol' }]);
    // The catalog then changes the ways a sync and a change of shop change it: whole rows
    // replaced with new names and salts, a salt updated in place, rows deleted. Some names
    // carry letters outside ASCII, whose case LIKE does not fold, and double quotes.
    await seedProducts([
      { id: 'prod-00007', name: 'Renamed Zentrol 7', salt: 'Quinine' },
      { id: 'prod-00011', name: 'Ärztemuster Öl', salt: 'ölsäure' },
      { id: 'prod-00012', name: 'ärztemuster öl 2', salt: null },
      { id: 'prod-00013', name: 'Tab "forte" 10', salt: 'Say "ah"' },
      { id: 'new-1', name: 'Zentrol forte', salt: 'Quinine' },
      // Control characters in stored names, as an import could leave them (the server's
      // text never holds a NUL).
      { id: 'prod-00014', name: 'Zentrol\u0001forte', salt: 'Qui\u0001nine' },
      { id: 'prod-00015', name: 'Zentrol\tforte\u007f', salt: null },
      // Pairs found only where a name or a salt ends.
      { id: 'prod-00016', name: 'Tab XQ', salt: 'Ends qx' },
      { id: 'prod-00017', name: 'J', salt: 'jk' },
    ]);
    // More capitals than an answer holds, between lower-case names in the byte order: the
    // text index folds "Ä" to "ä", LIKE does not, so "ärzneimittel" finds a few names among
    // its first candidates and must look past hundreds of others for the rest.
    await db.execute(`INSERT INTO products (id, org_id, name, salt, is_active, updated_at)
      WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 464)
      SELECT printf('arz-%03d', k), 'shop',
        printf(CASE WHEN k < 5 THEN '0 ärzneimittel %03d' WHEN k < 415 THEN 'ÄRZNEIMITTEL %03d'
                    ELSE 'ärzneimittel %03d' END, k), NULL, 1, 't'
      FROM n`);
    await db.execute("UPDATE products SET salt = 'Zentrolate' WHERE id IN ('prod-00020', 'prod-00021')");
    // Renamed in place: still a "kestrel" product, no longer among the first of them.
    await db.execute("UPDATE products SET name = 'zzz Kestrel moved' WHERE id = 'kest-010'");
    await db.execute("DELETE FROM products WHERE id IN ('prod-00030', 'prod-00031', 'kest-005')");
    const terms = [
      'a', 'e', 'pan', 'PAN', 'ol', 'Same Name', 'same', 'ibuprofen', 'PARACETAMOL', 'metro_', '_', '%', '50%', '\\',
      'a\\b', 'Syrup_1', 'kestrel', 'Cream 3%', 'OL', 'uG', '8900000017', '8900000042', '89000000', '890000004', 'zzz-none', 'x', 'ug', '1', '20',
      'zentrol', 'ZENTROL', 'quinine', 'Ärzte', 'ärzte', 'ÄRZTE', 'öl', 'Öl', 'ärzneimittel', 'ÄRZNEIMITTEL', 'ä', 'Ä', 'Ö', '"forte"', 'b "f', '"', 'say "ah', 'zq', 'zqx', 'ren', 'xq', 'QX', 'JK', 'j', '"f', 'e ', ' 1',
      // Operators of the text index's query language stay plain characters.
      'NEAR(a', 'a:b', '*orte', 'AND', '^ta',
      // Control characters are characters of the term like any other.
      'zentrol\u0001forte', 'zentrol\u0000forte', 'zentrol\u0000', '\u0000forte', '\u0000', 'ol\u0000fo', 'ren\u0000ame', 'qui\u0001nine',
      'zentrol\tforte', 'forte\u007f', '\u007f', 'zen\u0001\u0002trol', 'a\u0000b', 'sa\u0085me', 'same\u001fname',
      // LIKE reads its pattern up to the NUL only: names ending in "forte", whatever follows.
      'forte\u0000xyzw',
    ];
    let compared = 0;
    const ways: ProductSearchWay[] = [];
    const compareAll = async (round: string) => {
      ways.length = 0;
      for (const term of terms) {
        const plain = await db.select<ProductSearchRow>(PLAIN_PRODUCT_QUERY, [likePattern(term), term]);
        const fast = await findProductRows((query, values) => db.select(query, values), term);
        expect({ round, term, rows: fast.rows }).toEqual({ round, term, rows: plain });
        ways.push(fast.way);
        compared += plain.length;
        const today = '2026-06-15';
        expect(groupSearchRows(fast.rows, today)).toEqual(groupSearchRows(plain, today));
      }
    };
    // First with products of every kind: in name order, written since (above the ordered
    // rowids, or at a rowid among them), and renamed or changed in place.
    const unordered = async () =>
      (
        await db.select<{ later: number; stale: number }>(
          'SELECT (SELECT COUNT(*) FROM products WHERE rowid > (SELECT ordered_through FROM products_order)) AS later, ' +
            '(SELECT COUNT(*) FROM products_order_stale) AS stale',
        )
      )[0];
    const mixed = await unordered();
    expect(mixed.later).toBeGreaterThan(400);
    expect(mixed.stale).toBeGreaterThanOrEqual(3);
    await compareAll('mixed');
    // Too few changes for an ordering of its own accord; asked for, every product is in order.
    await orderCatalog();
    expect(await unordered()).toEqual(mixed);
    await db.execute('INSERT INTO products_reorder VALUES (1)');
    expect(await unordered()).toEqual({ later: 0, stale: 0 });
    await compareAll('ordered');
    // The terms must exercise the cut at 200 rows, ties, and empty results, or the test says little.
    const sizes = await Promise.all(
      ['a', 'Same Name', 'zzz-none'].map(async (t) => (await db.select(PLAIN_PRODUCT_QUERY, [likePattern(t), t])).length),
    );
    expect(sizes).toEqual([200, 200, 0]);
    // Every way of finding the products is compared: an index in name order, settled among
    // the first names, or every product read.
    expect(new Set(ways)).toEqual(new Set(['index', 'early', 'all']));
    expect(ways[terms.indexOf('ärzneimittel')]).toBe('index');
    // Terms with control characters go both ways that use the cut term.
    const controlWays = terms.flatMap((t, i) => (/[\u0000-\u001f\u007f-\u009f]/.test(t) ? [ways[i]] : []));
    expect(controlWays).toEqual(expect.arrayContaining(['index', 'all']));
    // LIKE folds ASCII case only, so these must differ; the renamed row is found by its new name only.
    const count = async (t: string) =>
      new Set((await db.select<ProductSearchRow>(PLAIN_PRODUCT_QUERY, [likePattern(t), t])).map((r) => r.id)).size;
    expect([await count('Ärzte'), await count('ärzte'), await count('Renamed'), await count('kest-005')]).toEqual([1, 1, 1, 0]);
    expect([await count('zentrol\u0001forte'), await count('forte\u007f'), await count('zentrol\u0000')]).toEqual([1, 1, 0]);
    expect(compared).toBeGreaterThan(2000);
  });
});
