// Where a 1000-row catalog page spends its time, side by side in one run: PostgREST
// alone, through the stand-in's gateway (raw HTTP, body parsed), and through the data
// client the counter uses. Rounds interleave the three so they meet the same load.
// Run inside a private network namespace: node bench/sync/pagetime.mjs
import fs from 'node:fs';
import http from 'node:http';
import { startDevBackend } from '../../dev-backend/index.mjs';
import { generateCatalog } from '../../dev-backend/seed.mjs';
import { signedIn } from '../../dev-backend/test-support.mjs';

const PAGES = 20;
const ROUNDS = 60;
const COLUMNS = 'id,org_id,name,salt,manufacturer,barcode,pack_size,category,is_active,updated_at';

const b = await startDevBackend({ quiet: true });
try {
  const demo = /** @type {NonNullable<typeof b.demo>} */ (b.demo);
  await generateCatalog(b.sql, demo.orgId, { products: PAGES * 1000, batchesPerProduct: 1, parties: 0 });
  const { db, session } = await signedIn(b, demo.email, demo.password);
  const restPort = Number(fs.readFileSync(`/proc/${b.pids.postgrest}/environ`, 'utf8').split('\0')
    .find((x) => x.startsWith('PGRST_SERVER_PORT='))?.split('=')[1]);
  const apiPort = Number(new URL(b.apiUrl).port);
  const agent = new http.Agent({ keepAlive: true });
  const path = (/** @type {number} */ page) => `/products?select=${COLUMNS}&order=updated_at.asc,id.asc&limit=1000&offset=${page * 1000}`;

  /** @returns {Promise<{ first: number, total: number }>} first byte and parsed body, ms */
  const raw = (/** @type {number} */ port, /** @type {string} */ p, /** @type {Record<string,string>} */ extra) => new Promise((resolve, reject) => {
    const t0 = performance.now();
    const req = http.request({ host: '127.0.0.1', port, path: p, agent, headers: { Authorization: `Bearer ${session.access_token}`, ...extra } }, (res) => {
      let first = 0;
      /** @type {Buffer[]} */
      const chunks = [];
      res.on('data', (c) => {
        if (!first) first = performance.now() - t0;
        chunks.push(c);
      });
      res.on('end', () => {
        const rows = JSON.parse(Buffer.concat(chunks).toString());
        if (!Array.isArray(rows) || rows.length !== 1000) reject(new Error(`page of ${rows.length}`));
        resolve({ first, total: performance.now() - t0 });
      });
    });
    req.on('error', reject);
    req.end();
  });

  /** @type {Record<string, number[]>} */
  const s = { 'PostgREST alone': [], 'through the gateway': [], 'through the data client': [], 'first byte, PostgREST': [], 'first byte, gateway': [] };
  for (let round = 0; round < ROUNDS; round++) {
    const page = round % PAGES;
    const d = await raw(restPort, path(page), {});
    const g = await raw(apiPort, '/rest/v1' + path(page), { apikey: b.anonKey });
    const t0 = performance.now();
    const r = await db.from('products').select(COLUMNS).order('updated_at').order('id').range(page * 1000, page * 1000 + 999);
    if (r.error) throw new Error(r.error.message);
    s['through the data client'].push(performance.now() - t0);
    s['PostgREST alone'].push(d.total);
    s['through the gateway'].push(g.total);
    s['first byte, PostgREST'].push(d.first);
    s['first byte, gateway'].push(g.first);
  }
  const q = (/** @type {number[]} */ xs, /** @type {number} */ p) => [...xs].sort((x, y) => x - y)[Math.min(xs.length - 1, Math.floor(p * xs.length))];
  const alone = q(s['PostgREST alone'], 0.5);
  console.log(`one 1000-row products page, ${ROUNDS} interleaved rounds, ms p50/p95 (ratio to PostgREST alone, p50):`);
  for (const [k, xs] of Object.entries(s)) {
    console.log(`  ${k.padEnd(26)} ${q(xs, 0.5).toFixed(1).padStart(7)}/${q(xs, 0.95).toFixed(1).padEnd(7)} ${(q(xs, 0.5) / alone).toFixed(2)}x`);
  }
} finally {
  await b.stop();
}
