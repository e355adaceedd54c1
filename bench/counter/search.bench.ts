// Counter search and bill recording on a large catalog, through orvani-sql and side by
// side with the same SQL run straight through the SQLite library.
import { spawnSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { setTransport, type Args } from '../../ui/host';
import { startSqlTool, type SqlTool } from '../../tests/support/sqlTool';
import { openStore, resetStoreForTests, setMeta, META, upsertRows } from '../../ui/store';
import { searchProducts } from '../../ui/counter/search';
import { findProductRows, orderCatalog, productSearchValues } from '../../ui/store/catalog';
import { saveOfflineBill, type CheckoutRequest } from '../../ui/counter/checkout';
import type { CartLine } from '../../ui/counter/cart';

const PRODUCTS = 100_000;
const BATCHES = 300_000;
const PARTIES = 10_000;
const SEARCH_RUNS = 40;
// The plain query takes up to half a second on a rare term: fewer runs on the direct side.
const DIRECT_RUNS = 20;
const SAVE_RUNS = 200;
const SHOP = '11111111-1111-4111-8111-111111111111';

// The product query as the counter first ran it.
const PLAIN_PRODUCT_QUERY =
  'SELECT p.id, p.name, p.salt, b.id AS batch_id, b.batch_no, b.exp_date, b.qty_remaining, b.sale_price_minor, b.currency_code ' +
  'FROM products p LEFT JOIN batches b ON b.product_id = p.id AND b.is_active = 1 ' +
  "WHERE p.is_active = 1 AND (p.name LIKE $1 ESCAPE '\\' OR p.salt LIKE $1 ESCAPE '\\' OR p.barcode = $2) " +
  'ORDER BY p.name LIMIT 200';
// One pass over the product rows with one LIKE: the floor of any search that must look at
// every product.
const BARE_NAME_SCAN = "SELECT COUNT(*) AS n FROM products NOT INDEXED WHERE name LIKE $1 ESCAPE '\\'";
// The SQL layer sets a 64 MiB page cache; the direct side gets the same for a fair race.
const BIG_CACHE = 'PRAGMA cache_size = -65536';

const STEMS = [
  'Panadol', 'Brufen', 'Augmentin', 'Flagyl', 'Risek', 'Calpol', 'Disprin', 'Amoxil', 'Arinac', 'Avil', 'Ponstan',
  'Softin', 'Rigix', 'Nexum', 'Ventolin', 'Xyzal', 'Zantac', 'Ciproxin', 'Klaricid', 'Velosef', 'Cac-1000', 'Surbex',
  'Neurobion', 'Gravinate', 'Motilium', 'Imodium', 'Entamizole', 'Buscopan', 'Lipiget', 'Glucophage', 'Getryl', 'Norvasc',
  'Concor', 'Lowplat', 'Loprin', 'Tenormin', 'Inderal', 'Lasix', 'Aldactone', 'Synflex',
];
const SALTS = [
  'Paracetamol', 'Ibuprofen', 'Amoxicillin + Clavulanic acid', 'Metronidazole', 'Omeprazole', 'Mefenamic acid',
  'Loratadine', 'Cetirizine', 'Esomeprazole', 'Salbutamol', 'Levocetirizine', 'Ranitidine', 'Ciprofloxacin',
  'Clarithromycin', 'Cefradine', 'Calcium carbonate', 'Vitamin B complex', 'Dimenhydrinate', 'Domperidone',
  'Loperamide', 'Hyoscine', 'Atorvastatin', 'Metformin', 'Glimepiride', 'Amlodipine', 'Bisoprolol', 'Clopidogrel',
  'Aspirin', 'Atenolol', 'Propranolol', 'Furosemide', 'Spironolactone', 'Naproxen', 'Itopride', 'Rosuvastatin',
  'Montelukast', 'Azithromycin', 'Diclofenac', 'Tramadol', 'Pregabalin',
];
const FORMS = ['500mg tab', '250mg cap', '120ml syrup', '1g inj', '10mg tab', '5% cream', '0.5% drops', '100mg tab'];

const sqlList = (xs: string[]) => xs.map((x) => `'${x.replace(/'/g, "''")}'`).join(', ');

async function generate(tool: SqlTool) {
  const db = await openStore();
  await upsertRows('org', ['id', 'name', 'currency_code', 'timezone'], [
    { id: SHOP, name: 'Bench Pharmacy', currency_code: 'PKR', timezone: 'Asia/Karachi' },
  ]);
  await setMeta(META.orgId, SHOP);
  // Word lists as tables, so each generated row picks from them by number.
  for (const [name, list] of [['stems', STEMS], ['salts', SALTS], ['forms', FORMS]] as const) {
    await db.execute(
      `CREATE TEMP TABLE bench_${name} AS SELECT column1 AS k, column2 AS w FROM (VALUES ${list.map((w, i) => `(${i}, ${sqlList([w])})`).join(', ')})`,
    );
  }
  // Rows are inserted in an order unrelated to their names, as a catalog pulled by change
  // time would be. Three products carry the rare name "Zeltrax".
  await db.execute(`INSERT INTO products (id, org_id, name, salt, manufacturer, barcode, pack_size, category, is_active, updated_at)
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${PRODUCTS})
    SELECT printf('%08x-%04x-4%03x-8%03x-%012x', (i * 2654435761) % 4294967296, i % 65536, i % 4096, (i * 7) % 4096, i),
      '${SHOP}',
      CASE WHEN i % 33333 = 0 THEN 'Zeltrax ' || i
           ELSE (SELECT w FROM bench_stems WHERE k = (i * 7919) % ${STEMS.length}) || ' ' ||
                (SELECT w FROM bench_forms WHERE k = (i / ${STEMS.length}) % ${FORMS.length}) || ' ' || ((i * 104729) % 997) END,
      (SELECT w FROM bench_salts WHERE k = (i * 6007) % ${SALTS.length}),
      'Maker ' || (i % 400), printf('896%010d', i), '10 x 10', 'Medicine',
      CASE WHEN i % 40 = 0 THEN 0 ELSE 1 END, '2025-01-01T00:00:00+00:00'
    FROM n`);
  await db.execute(`INSERT INTO batches (id, org_id, product_id, batch_no, exp_date, qty_remaining, sale_price_minor, currency_code, is_active, updated_at)
    WITH RECURSIVE n(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM n WHERE j < ${BATCHES - 1})
    SELECT printf('b%07d-0000-4000-8000-000000000000', j), '${SHOP}',
      printf('%08x-%04x-4%03x-8%03x-%012x', ((j / 3 + 1) * 2654435761) % 4294967296, (j / 3 + 1) % 65536, (j / 3 + 1) % 4096, ((j / 3 + 1) * 7) % 4096, j / 3 + 1),
      'L' || j, printf('20%02d-%02d-28', 25 + j % 5, 1 + j % 12), (j * 13) % 60, 1000 + (j * 37) % 90000, 'PKR',
      CASE WHEN j % 23 = 0 THEN 0 ELSE 1 END, '2025-01-01T00:00:00+00:00'
    FROM n`);
  await db.execute(`INSERT INTO parties (id, org_id, type, name, phone, credit_limit_minor, is_active, updated_at)
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${PARTIES})
    SELECT printf('c%07d-0000-4000-8000-000000000000', i), '${SHOP}', CASE WHEN i % 10 = 0 THEN 'supplier' ELSE 'customer' END,
      'Customer ' || i, printf('03%09d', i * 7), 500000, 1, '2025-01-01T00:00:00+00:00'
    FROM n`);
  return join(tool.dataDir, 'ostrevin.db');
}

function quantile(xs: number[], q: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
}
const fmt = (ms: number) => ms.toFixed(2).padStart(8);

function direct(
  dbFile: string,
  jobs: { name: string; runs: [string, unknown[]][][] }[],
  extraPragmas: string[] = [],
): Record<string, number[]> {
  const pragmas = ['PRAGMA journal_mode = WAL', 'PRAGMA synchronous = FULL', ...extraPragmas];
  const r = spawnSync('python3', [resolve(__dirname, 'direct.py')], {
    input: JSON.stringify({ db: dbFile, pragmas, jobs }),
    maxBuffer: 64 * 1024 * 1024,
  });
  if (r.status !== 0) throw new Error(`direct runner failed: ${r.stderr.toString()}`);
  return JSON.parse(r.stdout.toString()) as Record<string, number[]>;
}

test('counter search and bill recording', async () => {
  // ORVANI_BENCH_DIR keeps the generated store for a look afterwards.
  const keep = process.env.ORVANI_BENCH_DIR;
  // Full rights: the bench sets the page cache of the tool's connection itself, which a
  // statement from the page may not.
  const tool = startSqlTool(keep, { maintenance: true });
  const sent: { cmd: string; args: Args }[] = [];
  let recording = false;
  setTransport({
    invoke(cmd, args) {
      if (recording) sent.push({ cmd, args });
      return tool.invoke(cmd, args);
    },
  });
  resetStoreForTests();
  try {
    const t0 = performance.now();
    const dbFile = await generate(tool);
    console.log(`generated ${PRODUCTS} products, ${BATCHES} batches, ${PARTIES} parties in ${((performance.now() - t0) / 1000).toFixed(1)} s`);
    // As a sync does once it has pulled the products.
    const t1 = performance.now();
    await orderCatalog();
    console.log(`put ${PRODUCTS} products in name order in ${((performance.now() - t1) / 1000).toFixed(2)} s`);

    const terms: [kind: string, term: string][] = [
      ['1 letter', 'a'],
      ['2 letters', 'pa'],
      ['common', 'tab'],
      ['common', 'cap'],
      ['common', '500'],
      ['common', 'syrup'],
      ['rare', 'zeltrax'],
      ['barcode', '8960000054321'],
      ['salt', 'itopride'],
      // Under three characters the text index cannot help: every product is read.
      ['short rare', 'zq'],
    ];
    const lines: string[] = [];
    // ORVANI_BENCH_PARTS=search or =save runs one half only.
    const parts = (process.env.ORVANI_BENCH_PARTS ?? 'search,save').split(',');
    for (const pragmas of parts.includes('search') ? [[BIG_CACHE]] : []) {
      const db = await openStore();
      for (const p of pragmas) await db.execute(p);
      lines.push(
        '',
        `product search, ms, ${pragmas.length ? '64 MiB page cache on both sides' : 'default page cache'}`,
        'term                                  counter p50/p95    plain p50/p95     scan p50/p95   plain/counter  counter/scan (p50)',
      );
      for (const [kind, term] of terms) {
        const values = productSearchValues(term);
        for (let i = 0; i < 3; i++) await searchProducts(term); // warm the caches
        const counter: number[] = [];
        for (let i = 0; i < SEARCH_RUNS; i++) {
          const s = performance.now();
          await searchProducts(term);
          counter.push(performance.now() - s);
        }
        const d = direct(
          dbFile,
          [
            { name: 'plain', runs: Array.from({ length: DIRECT_RUNS + 3 }, () => [[PLAIN_PRODUCT_QUERY, values.slice(0, 2)]]) },
            { name: 'scan', runs: Array.from({ length: DIRECT_RUNS + 3 }, () => [[BARE_NAME_SCAN, [values[0]]]]) },
          ],
          pragmas,
        );
        const plain = d.plain.slice(3);
        const scan = d.scan.slice(3);
        const found = await findProductRows((query, v) => db.select(query, v), term);
        const p50 = (xs: number[]) => quantile(xs, 0.5);
        lines.push(
          `${(kind + ' "' + term + '" ' + found.rows.length + ' rows, ' + found.way).padEnd(38)}` +
            `${fmt(p50(counter))}/${fmt(quantile(counter, 0.95)).trim().padEnd(8)}` +
            `${fmt(p50(plain))}/${fmt(quantile(plain, 0.95)).trim().padEnd(8)}` +
            `${fmt(p50(scan))}/${fmt(quantile(scan, 0.95)).trim().padEnd(8)}` +
            `${(p50(plain) / p50(counter)).toFixed(1).padStart(8)}x ${(p50(counter) / p50(scan)).toFixed(2).padStart(12)}x`,
        );
      }
      if (pragmas.length) await db.execute('PRAGMA cache_size = -2000');
    }

    // A 5-line bill, cash, through saveOfflineBill; then the very statements it sent,
    // straight through the library with fresh ids.
    if (!parts.includes('save')) {
      console.log(lines.join('\n'));
      return;
    }
    const db = await openStore();
    const batches = await db.select<{ id: string; product_id: string; batch_no: string; sale_price_minor: number }>(
      'SELECT id, product_id, batch_no, sale_price_minor FROM batches WHERE qty_remaining > 50 LIMIT 5',
    );
    const cart: CartLine[] = batches.map((b) => ({
      productId: b.product_id, productName: 'Bench item', batchId: b.id, batchNo: b.batch_no, qty: 1, unitPriceMinor: b.sale_price_minor, maxQty: 60,
    }));
    const req: CheckoutRequest = { lines: cart, discountRequestMinor: 0, paymentMethod: 'cash', receivedMinor: 0, partyId: null, billingName: 'Bench', notes: '' };
    for (let i = 0; i < 3; i++) await saveOfflineBill(req);
    // Rounds alternate between the two sides so that both meet the same machine load and
    // the same state of the write-ahead log.
    const saves: number[] = [];
    const directSaves: number[] = [];
    let statementsPerBill = 0;
    for (let round = 0; round < SAVE_RUNS / 10; round++) {
      const recorded: [string, unknown[]][][] = [];
      for (let i = 0; i < 10; i++) {
        sent.length = 0;
        recording = true;
        const s = performance.now();
        const saved = await saveOfflineBill(req);
        saves.push(performance.now() - s);
        recording = false;
        const fresh = new Map<unknown, string>([
          [saved.billId, crypto.randomUUID()],
          ...saved.lines.map((l) => [l.id, crypto.randomUUID()] as [unknown, string]),
        ]);
        recorded.push(
          sent
            .filter((c) => c.cmd !== 'plugin:sql|load')
            .map((c) => [c.args.query as string, (c.args.values as unknown[]).map((v) => fresh.get(v) ?? v)]),
        );
      }
      statementsPerBill = recorded[0].length;
      directSaves.push(...direct(dbFile, [{ name: 'save', runs: recorded }]).save);
    }
    const d = { save: directSaves };
    const statements = statementsPerBill;
    lines.push(
      '',
      'bill recording, ms, default page cache',
      `saveOfflineBill, 5 lines (${statements} statements)   p50 counter ${fmt(quantile(saves, 0.5))}   p95 counter ${fmt(quantile(saves, 0.95))}` +
        `   p50 direct ${fmt(quantile(d.save, 0.5))}   p95 direct ${fmt(quantile(d.save, 0.95))}   counter/direct p50 ${(quantile(saves, 0.5) / quantile(d.save, 0.5)).toFixed(2)}x`,
    );
    console.log(lines.join('\n'));
  } finally {
    setTransport(null);
    resetStoreForTests();
    if (keep) await tool.stop();
    else await tool.dispose();
  }
});
