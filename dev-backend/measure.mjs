// Measures the stand-in on this machine: start-up, ingest latency through the
// gateway against PostgREST directly, and a full catalog walk.
// Run: node dev-backend/measure.mjs [--products 100000]
import fs from 'node:fs';
import http from 'node:http';
import { startDevBackend } from './index.mjs';
import { generateCatalog } from './seed.mjs';
import { ingestArgs, signedIn } from './test-support.mjs';

const arg = (/** @type {string} */ name, /** @type {number} */ dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const stats = (/** @type {number[]} */ xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (/** @type {number} */ p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { median: q(0.5), p95: q(0.95), n: s.length };
};
const fmt = (/** @type {number} */ x) => x.toFixed(1);

async function timeStart(/** @type {import('./index.mjs').DevBackendOptions} */ o) {
  const t0 = performance.now();
  const b = await startDevBackend({ quiet: true, ...o });
  const ms = performance.now() - t0;
  await b.stop();
  return ms;
}

const noTemplate = [];
const withTemplate = [];
for (let i = 0; i < 3; i++) {
  noTemplate.push(await timeStart({ clusterTemplate: false }));
  withTemplate.push(await timeStart({}));
}
console.log(`start-up (demo seed), median of 3: initdb ${fmt(stats(noTemplate).median)} ms, `
  + `template copy ${fmt(stats(withTemplate).median)} ms, ratio ${fmt(stats(noTemplate).median / stats(withTemplate).median)}x`);

const b = await startDevBackend({ quiet: true });
const demo = /** @type {NonNullable<typeof b.demo>} */ (b.demo);
const { db, session } = await signedIn(b, demo.cashier.email, demo.cashier.password);
const p = /** @type {any} */ (demo.products.find((x) => x.name === 'Peditral ORS Sachet'));
await b.sql('update batches set qty_remaining = 1000000 where id = $1', [p.batches[0].id]);
const bill = () => ingestArgs({ orgId: demo.orgId, lines: [
  { product_id: p.id, batch_id: p.batches[0].id, product_name: p.name, qty: 1, unit_price_minor: p.batches[0].priceMinor },
  { product_id: p.id, batch_id: p.batches[0].id, product_name: p.name, qty: 2, unit_price_minor: p.batches[0].priceMinor },
] });

// PostgREST's own port (from its environment), past the gateway, for the side-by-side ratio
const restPort = Number(fs.readFileSync(`/proc/${b.pids.postgrest}/environ`, 'utf8').split('\0')
  .find((x) => x.startsWith('PGRST_SERVER_PORT='))?.split('=')[1]);
const direct = (/** @type {unknown} */ body) => new Promise((resolve, reject) => {
  const data = JSON.stringify(body);
  const req = http.request({ host: '127.0.0.1', port: restPort, method: 'POST', path: '/rpc/ingest_offline_bill',
    headers: { Authorization: `Bearer ${session.access_token}`, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) },
  }, (res) => { res.resume(); res.on('end', () => (res.statusCode === 200 ? resolve(undefined) : reject(new Error(String(res.statusCode))))); });
  req.on('error', reject);
  req.end(data);
});

for (let i = 0; i < 20; i++) await db.rpc('ingest_offline_bill', bill()); // warm-up
const viaClient = [];
const viaDirect = [];
const duplicate = [];
for (let i = 0; i < 200; i++) {
  let t = performance.now();
  const a = bill();
  const r = await db.rpc('ingest_offline_bill', a);
  if (r.error) throw new Error(r.error.message);
  viaClient.push(performance.now() - t);
  t = performance.now();
  await db.rpc('ingest_offline_bill', a);
  duplicate.push(performance.now() - t);
  t = performance.now();
  await direct(bill());
  viaDirect.push(performance.now() - t);
}
const c = stats(viaClient);
const d = stats(viaDirect);
const u = stats(duplicate);
console.log(`ingest_offline_bill, 2 lines, ${c.n} calls each: supabase-js via gateway median ${fmt(c.median)} ms `
  + `(p95 ${fmt(c.p95)}), PostgREST direct median ${fmt(d.median)} ms (p95 ${fmt(d.p95)}), `
  + `ratio ${fmt(c.median / d.median)}x; repeated client id median ${fmt(u.median)} ms`);

const nProducts = arg('--products', 100000);
const owner = (await signedIn(b, demo.email, demo.password)).db;
const gen = await generateCatalog(b.sql, demo.orgId, { products: nProducts, batchesPerProduct: 3, parties: 10000 });
console.log(`generateCatalog: ${gen.products} products, ${gen.batches} batches, ${gen.parties} parties in ${gen.ms} ms`);
let cursor = { ts: '1970-01-01T00:00:00+00:00', id: '00000000-0000-0000-0000-000000000000' };
const pages = [];
let total = 0;
const t0 = performance.now();
for (;;) {
  const t = performance.now();
  const { data, error } = await owner.from('products')
    .select('id, org_id, name, salt, manufacturer, barcode, pack_size, category, is_active, updated_at')
    .or(`updated_at.gt."${cursor.ts}",and(updated_at.eq."${cursor.ts}",id.gt."${cursor.id}")`)
    .order('updated_at', { ascending: true }).order('id', { ascending: true }).limit(1000);
  if (error) throw new Error(error.message);
  pages.push(performance.now() - t);
  total += data.length;
  const last = /** @type {any} */ (data.at(-1));
  if (last) cursor = { ts: last.updated_at, id: last.id };
  if (data.length < 1000) break;
}
const pg = stats(pages);
console.log(`catalog walk: ${total} products in ${pages.length} pages, ${fmt(performance.now() - t0)} ms; `
  + `page median ${fmt(pg.median)} ms (p95 ${fmt(pg.p95)})`);
await b.stop();
