// The product search as a cashier meets it in the real counter: a 100,000-product shop
// pulled by the first sync, then the time from the search query leaving the page to the
// dropdown showing its rows, side by side with the same query straight through the
// SQLite library on a copy of the counter's own database file. Prints figures and
// ratios; asserts nothing about time. It measures three times on the same store: as the
// counter runs by default (it picks WebKit's compositing for the machine), then with the
// shadows of cards and lists blurred as they were before, then with WebKit's GPU
// compositing forced on, as it would run here without that choice. Scanner bursts are
// measured the same way: the burst's keys through WebDriver, Enter to the cart line painted
// and drawn.
//
// The first sync that fills the store is timed in the page too, from its first catalog
// page asked to its last cursor written, beside the same pages fetched alone from the same
// page (once before the pull and twice after it): goal 3's ratio in the real program.
// Each page's time is split in two for both: from its request to its answer's headers,
// and from those to the next page asked, so a slower pull shows whether the server's
// answers or the page's own work grew.
//
// The 150 ms typing delay is left out by measuring from the moment the page posts the
// search query to the host (a wrapper on the channel's postMessage timestamps it), not
// from the keystroke; the keystroke-to-dropdown-painted time is printed too, less the delay.
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startDisplay, startCounter, type Counter, type Display } from '../../tests/e2e/harness';
import { DEMO, startDemoBackend, type DemoBackend } from '../../tests/e2e/backend';
import { signIn as signInFromNode } from '../../tests/support/outboxBackend';
import { scan, signIn, localRows, sleep } from '../../tests/e2e/cashier';
import { bareWindowMemory, cpuLine, cpuOfRun, machineBusyMs, memoryLine, memoryOfRun, totals } from './memory';
import {
  PRODUCT_SEARCH_DELAY_MS,
  PRODUCT_SEARCH_LIMIT,
  groupSearchRows,
  todayUtc,
} from '../../ui/counter/search';
import {
  PRODUCT_SEARCH_ALL_SQL,
  PRODUCT_SEARCH_EARLY_SQL,
  PRODUCT_SEARCH_INDEX_SQL,
  findProductRows,
} from '../../ui/store/catalog';
import type { SqlValue } from '../../ui/store';
import { PULLED_TABLES, pageRequest } from '../../ui/server/sync';
import { walkPages } from '../sync/walk';

const SEARCH_STATEMENTS = [PRODUCT_SEARCH_INDEX_SQL, PRODUCT_SEARCH_EARLY_SQL, PRODUCT_SEARCH_ALL_SQL];

// The shadows of cards and pop-up lists before they lost their blur, measured beside the
// ones built.
const BLURRED_SHADOWS =
  ':root { --shadow-card: 0 1px 2px rgba(21, 22, 42, 0.04), 0 1px 1px rgba(21, 22, 42, 0.02) !important;' +
  ' --shadow-pop: 0 12px 32px -8px rgba(21, 22, 42, 0.18), 0 2px 6px rgba(21, 22, 42, 0.06) !important; }';

const PRODUCTS = 100_000;
const BATCHES_PER_PRODUCT = 3;
const PARTIES = 10_000;
const RUNS = 30;
const BURSTS = 30;
const WARMUP = 3;
const SYNC_TIMEOUT_MS = 15 * 60_000;
// The SQL layer's page cache, given to the direct side too.
const BIG_CACHE = 'PRAGMA cache_size = -65536';
// A path held in a variable keeps the type checker out of the backend's plain JS.
const SEED_MODULE = '../../dev-backend/seed.mjs';

const TERMS: [kind: string, term: string][] = [
  ['common', '500mg'],
  ['rare', 'novidat'],
  ['barcode', '2000000054321'],
  ['salt', 'montelukast'],
];

interface Sample {
  sent: number;
  reply: number;
  dom: number;
  frame: number;
  drawn: number;
  typed: number;
}

function quantile(xs: number[], q: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
}
const p50 = (xs: number[]) => quantile(xs, 0.5);
const p95 = (xs: number[]) => quantile(xs, 0.95);
const W = 21;
const pair = (xs: number[]) => `${p50(xs).toFixed(1).padStart(7)}/${p95(xs).toFixed(1).padEnd(7)}`;

/**
 * Timestamps every post of a product search statement and its reply, on the channel's
 * prototype: a search is one to three statements, from the first post to the last reply.
 */
async function instrument(c: Counter) {
  await c.run(
    `const h = window.webkit.messageHandlers.orvani;
     const proto = Object.getPrototypeOf(h);
     if (!proto.__benchOrig) {
       proto.__benchOrig = proto.postMessage;
       window.__bench = { sqls: arguments[0], sent: [], reply: [] };
       proto.postMessage = function (m) {
         const t = performance.now();
         const p = proto.__benchOrig.call(this, m);
         if (typeof m === 'string' && m.indexOf('plugin:sql|select') >= 0) {
           let o = null;
           try { o = JSON.parse(m); } catch (e) {}
           if (o && o.args && window.__bench.sqls.includes(o.args.query)) {
             window.__bench.sent.push(t);
             p.then(() => window.__bench.reply.push(performance.now()), () => undefined);
           }
         }
         return p;
       };
     }`,
    SEARCH_STATEMENTS,
  );
}

/**
 * One sample: empty the box (the dropdown goes), then put the term in as React sees typing
 * and wait for the dropdown to hold exactly the expected names.
 */
async function sample(c: Counter, term: string, expected: string[]): Promise<Sample> {
  const r = await c.runAsync<Sample & { error?: string }>(
    `const [term, expected] = [arguments[0], arguments[1]];
     const done = arguments[arguments.length - 1];
     const input = document.querySelector('[data-testid=search-input]');
     const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     const put = (v) => { setter.call(input, v); input.dispatchEvent(new Event('input', { bubbles: true })); };
     const names = () => [...document.querySelectorAll('[data-testid=dropdown-row] .dropdown-name')].map((n) => n.textContent);
     input.focus();
     put('');
     const want = JSON.stringify(expected);
     const start = () => {
       if (document.querySelector('[data-testid=dropdown-row]')) { requestAnimationFrame(start); return; }
       window.__bench.sent.length = 0;
       window.__bench.reply.length = 0;
       let finished = false;
       const timer = setTimeout(() => { finished = true; obs.disconnect(); done({ error: 'dropdown never showed ' + want + '; last ' + JSON.stringify(names()) }); }, 20000);
       const obs = new MutationObserver(() => {
         if (finished || JSON.stringify(names()) !== want) return;
         const dom = performance.now();
         finished = true;
         obs.disconnect();
         clearTimeout(timer);
         requestAnimationFrame(() => {
           const frame = performance.now();
           // A task queued from the frame's callbacks runs after its style, layout and paint.
           setTimeout(() => {
             const b = window.__bench;
             done({ typed, sent: b.sent[0], reply: b.reply[b.reply.length - 1], dom, frame, drawn: performance.now(), count: b.sent.length });
           }, 0);
         });
       });
       obs.observe(document.body, { childList: true, subtree: true, characterData: true });
       const typed = performance.now();
       put(term);
     };
     requestAnimationFrame(start);`,
    term,
    expected,
  );
  if (r.error) throw new Error(r.error);
  if (r.sent === undefined || r.reply === undefined) throw new Error(`no search query seen for "${term}"`);
  return r;
}

/** What the counter's choice of compositing rests on, for the table's title. */
function renderNodes(): string {
  const nodes = existsSync('/dev/dri') ? readdirSync('/dev/dri').filter((n) => n.startsWith('renderD')) : [];
  return nodes.length ? `render nodes ${nodes.join(', ')}` : 'no render node: compositing off';
}

/** The statements a search sends, each with its values, in order. */
type Statements = [string, readonly SqlValue[]][];

function direct(dbFile: string, statements: Statements, runs: number): number[] {
  const jobs = [{ name: 'q', runs: Array.from({ length: runs }, () => statements) }];
  const r = spawnSync('python3', [resolve(__dirname, '../counter/direct.py')], {
    input: JSON.stringify({ db: dbFile, pragmas: ['PRAGMA journal_mode = WAL', BIG_CACHE], jobs }),
    maxBuffer: 64 * 1024 * 1024,
  });
  if (r.status !== 0) throw new Error(`direct runner failed: ${r.stderr.toString()}`);
  return (JSON.parse(r.stdout.toString()) as { q: number[] }).q;
}

/**
 * The search's statements posted from the page on their own, one after another as the
 * search sends them, with nothing on screen changing: the query's cost as the page meets it.
 * With `frame`, a one-line change is made on the last reply and the time runs to the next
 * frame: the least any search could show in this webview, without the counter's own
 * rendering or the typing timer's lateness.
 */
async function alone(c: Counter, statements: Statements, frame: boolean): Promise<number[]> {
  const times = await c.runAsync<number[]>(
    `const [statements, runs, frame] = [arguments[0], arguments[1], arguments[2]];
     const done = arguments[arguments.length - 1];
     const h = window.webkit.messageHandlers.orvani;
     const msgs = statements.map(([query, values]) => JSON.stringify({ cmd: 'plugin:sql|select', args: { db: 'sqlite:ostrevin.db', query, values } }));
     const mark = document.createElement('div');
     mark.style.cssText = 'position:fixed;left:0;bottom:0';
     if (frame) document.body.appendChild(mark);
     (async () => {
       const out = [];
       for (let i = 0; i < runs; i++) {
         await new Promise((r) => setTimeout(r, Math.random() * 20));
         const t = performance.now();
         for (const m of msgs) await h.postMessage(m);
         if (frame) {
           mark.textContent = String(i);
           await new Promise((r) => requestAnimationFrame(r));
         }
         out.push(performance.now() - t);
       }
       mark.remove();
       done(out);
     })();`,
    statements,
    WARMUP + RUNS,
    frame,
  );
  return times.slice(WARMUP);
}

/**
 * Lines of plain text put in at a random moment, to the next frame: WebKit styles and lays
 * them out before the frame's callbacks run.
 */
async function linesToFrame(c: Counter, lines: number): Promise<number[]> {
  const times = await c.runAsync<number[]>(
    `const [lines, runs] = [arguments[0], arguments[1]];
     const done = arguments[arguments.length - 1];
     const out = [];
     const one = () => {
       if (out.length === runs) { done(out); return; }
       setTimeout(() => {
         const list = document.createElement('div');
         list.style.cssText = 'position:fixed;left:0;top:0';
         for (let i = 0; i < lines; i++) {
           const line = document.createElement('div');
           line.textContent = 'Panadol 500mg Tablet ' + out.length + '.' + i;
           list.appendChild(line);
         }
         document.body.appendChild(list);
         const t = performance.now();
         requestAnimationFrame(() => {
           out.push(performance.now() - t);
           list.remove();
           requestAnimationFrame(() => one());
         });
       }, Math.random() * 20);
     };
     one();`,
    lines,
    WARMUP + RUNS,
  );
  return times.slice(WARMUP);
}

async function measure(c: Counter, dbFile: string, mode: string): Promise<string[]> {
  await instrument(c);
  // The channel's own cost: a statement that reads nothing, timed in the page.
  const floor = await c.runAsync<number[]>(
    `const done = arguments[arguments.length - 1];
     const h = window.webkit.messageHandlers.orvani;
     const msg = JSON.stringify({ cmd: 'plugin:sql|select', args: { db: 'sqlite:ostrevin.db', query: 'SELECT 1 AS one', values: [] } });
     (async () => {
       const out = [];
       for (let i = 0; i < arguments[0]; i++) {
         const t = performance.now();
         await h.postMessage(msg);
         out.push(performance.now() - t);
       }
       done(out);
     })();`,
    WARMUP + RUNS,
  );
  const floorMs = floor.slice(WARMUP);
  // The frame's own cost: a visible change made at a random moment, to the next frame. No
  // change the page makes shows sooner, whatever the query cost.
  const frameFloorMs = await linesToFrame(c, 1);
  // WebKit's own cost of new rows: plain lines of text, no class or style of ours.
  const listFloorMs = await linesToFrame(c, 150);
  const lines = [
    '',
    `product search, ${PRODUCTS.toLocaleString('en-US')} products, ms (p50/p95 of ${RUNS}), 64 MiB page cache on both sides, ${mode}`,
    [['term', 48], ['query sent→dropdown', W], ['host round trip', W], ['reply→DOM', W], ['sent→next frame', W],
      ['key→painted-150', W], ['key→drawn-150', W], ['same query alone', W], ['alone+frame', W], ['direct', W], ['ratio (p50, p95)', W],
      ['painted/round trip p95', 24], ['painted/alone p95', 20], ['alone+frame/alone p95', 0]]
      .map(([h, w]) => String(h).padEnd(Number(w)))
      .join(''),
  ];
  for (const [kind, term] of TERMS) {
    const statements: Statements = [];
    const { rows, way } = await findProductRows(async <T,>(query: string, values: readonly SqlValue[]) => {
      statements.push([query, values]);
      return (await localRows(c, query, [...values])) as unknown as T[];
    }, term);
    const expected = groupSearchRows(rows, todayUtc())
      .slice(0, PRODUCT_SEARCH_LIMIT)
      .map((p) => p.name);
    if (expected.length === 0) throw new Error(`"${term}" finds nothing`);
    const samples: Sample[] = [];
    for (let i = 0; i < WARMUP + RUNS; i++) {
      const s = await sample(c, term, expected);
      if (i >= WARMUP) samples.push(s);
    }
    const ui = samples.map((s) => s.dom - s.sent);
    const trip = samples.map((s) => s.reply - s.sent);
    const render = samples.map((s) => s.dom - s.reply);
    const frame = samples.map((s) => s.frame - s.sent);
    const painted = samples.map((s) => s.frame - s.typed - PRODUCT_SEARCH_DELAY_MS);
    const drawn = samples.map((s) => s.drawn - s.typed - PRODUCT_SEARCH_DELAY_MS);
    const only = await alone(c, statements, false);
    const least = await alone(c, statements, true);
    const d = direct(dbFile, statements, WARMUP + RUNS).slice(WARMUP);
    lines.push(
      `${kind} "${term}" ${rows.length} rows, ${expected.length} shown, ${way}`.padEnd(48) +
        [ui, trip, render, frame, painted, drawn, only, least, d].map((xs) => pair(xs).padEnd(W)).join('') +
        `${(p50(ui) / p50(d)).toFixed(2)}x, ${(p95(ui) / p95(d)).toFixed(2)}x`.padEnd(W) +
        `${(p95(painted) / p95(trip)).toFixed(2)}x`.padEnd(24) +
        `${(p95(painted) / p95(only)).toFixed(2)}x`.padEnd(20) +
        `${(p95(least) / p95(only)).toFixed(2)}x`,
    );
  }
  lines.push('', `host round trip of "SELECT 1" from the page: p50/p95 ${pair(floorMs).trim()}`);
  lines.push(`a visible change at a random moment → next frame: p50/p95 ${pair(frameFloorMs).trim()}`);
  lines.push(`150 plain lines of text put in at a random moment → next frame: p50/p95 ${pair(listFloorMs).trim()}`);
  lines.push(...(await bursts(c)));
  return lines;
}

/** Products a scan adds at once: a barcode, one name, stock in a batch not yet expired. */
async function scannable(c: Counter): Promise<{ barcode: string; name: string }[]> {
  const rows = await localRows(
    c,
    `SELECT p.barcode, p.name FROM products p WHERE p.is_active = 1 AND p.barcode IS NOT NULL
       AND (SELECT COUNT(*) FROM products q WHERE q.barcode = p.barcode) = 1
       AND EXISTS (SELECT 1 FROM batches b WHERE b.product_id = p.id AND b.is_active = 1 AND b.qty_remaining > 0 AND b.exp_date > $1)
     ORDER BY p.rowid LIMIT $2 OFFSET 5000`,
    [todayUtc(), WARMUP + BURSTS],
  );
  return rows as unknown as { barcode: string; name: string }[];
}

/**
 * Scanner bursts into an empty cart: each code's keys and Enter through WebDriver, 10 ms
 * apart, as the end-to-end tests scan. Timed in the page from the first key and from Enter to
 * the cart holding the product's line, and to the frame after that.
 */
async function bursts(c: Counter): Promise<string[]> {
  const codes = await scannable(c);
  if (codes.length < WARMUP + BURSTS) throw new Error(`only ${codes.length} products to scan`);
  const fromEnter: number[] = [];
  const drawnFromEnter: number[] = [];
  const fromFirst: number[] = [];
  const gaps: number[] = [];
  for (const [i, { barcode, name }] of codes.entries()) {
    // The box empty and focused, no dropdown (it would cover the cart's clear button):
    // where a cashier scans the next item.
    await c.runAsync(
      `const done = arguments[arguments.length - 1];
       const input = document.querySelector('[data-testid=search-input]');
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '');
       input.dispatchEvent(new Event('input', { bubbles: true }));
       input.focus();
       const closed = () => document.querySelector('[data-testid=dropdown-row]') ? requestAnimationFrame(closed) : done();
       closed();`,
    );
    if (await c.run<boolean>(`return !!document.querySelector('[data-testid=cart-row]')`)) {
      await c.click('[data-testid=clear-cart]');
      await c.runAsync(
        `const done = arguments[arguments.length - 1];
         const gone = () => document.querySelector('[data-testid=cart-row]') ? requestAnimationFrame(gone) : done();
         document.querySelector('[data-testid=search-input]').focus();
         gone();`,
      );
    }
    await c.run(
      `const name = arguments[0];
       const b = (window.__burst = { keys: [], enter: 0 });
       const onKey = (e) => { b.keys.push(performance.now()); if (e.key === 'Enter') b.enter = performance.now(); };
       document.addEventListener('keydown', onKey, true);
       const names = () => [...document.querySelectorAll('[data-testid=cart-row] .cart-name')].map((n) => n.textContent);
       b.done = new Promise((resolve) => {
         const timer = setTimeout(() => {
           obs.disconnect();
           const box = document.querySelector('[data-testid=search-input]').value;
           const gaps = b.keys.slice(1).map((t, k) => Math.round(t - b.keys[k]));
           resolve({ error: 'no cart line ' + name + '; cart ' + JSON.stringify(names()) + '; box "' + box + '"; key gaps ' + gaps.join(' ') });
         }, 20000);
         const obs = new MutationObserver(() => {
           if (!names().includes(name)) return;
           const dom = performance.now();
           obs.disconnect();
           clearTimeout(timer);
           document.removeEventListener('keydown', onKey, true);
           requestAnimationFrame(() => {
             const frame = performance.now();
             setTimeout(() => resolve({ dom, frame, drawn: performance.now(), keys: b.keys, enter: b.enter }), 0);
           });
         });
         obs.observe(document.body, { childList: true, subtree: true, characterData: true });
       });`,
      name,
    );
    await scan(c, barcode);
    const r = await c.runAsync<{ error?: string; dom: number; frame: number; drawn: number; keys: number[]; enter: number }>(
      `const done = arguments[arguments.length - 1]; window.__burst.done.then(done);`,
    );
    if (r.error) throw new Error(r.error);
    if (i < WARMUP) continue;
    fromEnter.push(r.frame - r.enter);
    drawnFromEnter.push(r.drawn - r.enter);
    fromFirst.push(r.frame - r.keys[0]);
    gaps.push(Math.max(...r.keys.slice(1).map((t, k) => t - r.keys[k])));
  }
  return [
    '',
    `scanner burst (13 digits + Enter, 10 ms apart) into an empty cart, ms (p50/p95 of ${BURSTS}):`,
    `  Enter→cart line painted ${pair(fromEnter).trim()}   Enter→drawn ${pair(drawnFromEnter).trim()}   first key→painted ${pair(fromFirst).trim()}   widest gap between keys as the page saw them ${pair(gaps).trim()}`,
  ];
}

/** A page of the first sync's pull as the page asked for it. */
interface PageAsked {
  url: string;
  headers: [string, string][];
  sent: number;
  /** When the pull's request settled: the answer's headers are in, its body may not be. */
  answered?: number;
}

/** Per page of a walk: request sent → headers in, and headers in → the next request sent. */
interface PageSplit {
  answer: number[];
  after: number[];
}

/**
 * Before sign-in: records in the page every catalog page the pull asks for (its address,
 * headers and when it left), and when each table's cursor write came back. The counter's
 * data client looks up the page's fetch on each call, so a wrapper on it sees every request.
 */
async function watchPull(c: Counter, tables: readonly string[]) {
  await c.run(
    `const tables = arguments[0];
     const w = (window.__pull = { pages: [], cursors: {} });
     const fetch0 = window.fetch;
     window.__fetch0 = fetch0;
     window.fetch = function (input, init) {
       const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
       const m = /rest.v1.([a-z_]+)[?]/.exec(url);
       if (m && tables.includes(m[1]) && (!init || !init.method || init.method === 'GET') && !(m[1] in w.cursors)) {
         const page = { url, headers: [...new Headers(init && init.headers).entries()], sent: performance.now() };
         w.pages.push(page);
         const answer = fetch0.call(this, input, init);
         answer.then(() => { page.answered = performance.now(); }, () => undefined);
         return answer;
       }
       return fetch0.call(this, input, init);
     };
     const proto = Object.getPrototypeOf(window.webkit.messageHandlers.orvani);
     const post0 = proto.postMessage;
     proto.postMessage = function (m) {
       const p = post0.call(this, m);
       if (typeof m === 'string' && m.indexOf('INSERT INTO sync_meta') >= 0) {
         let table = null;
         try { table = JSON.parse(m).args.values[0]; } catch (e) {}
         if (tables.includes(table) && !(table in w.cursors)) p.then(() => { w.cursors[table] = performance.now(); }, () => undefined);
       }
       return p;
     };
     // A read of one row now and then while the pull runs, as a search or a scan would make:
     // how long the page waits for the store meanwhile.
     w.reads = [];
     const read = JSON.stringify({ cmd: 'plugin:sql|select', args: { db: 'sqlite:ostrevin.db', query: 'SELECT name FROM products WHERE rowid = 1', values: [] } });
     (async () => {
       while (w.pages.length === 0) await new Promise((r) => setTimeout(r, 20));
       while (tables.some((t) => !(t in w.cursors))) {
         await new Promise((r) => setTimeout(r, 50 + Math.random() * 100));
         const t = performance.now();
         try { await post0.call(window.webkit.messageHandlers.orvani, read); } catch (e) { continue; }
         w.reads.push(performance.now() - t);
       }
     })();
     // A 5 ms timer again and again: how late it fires is how long a key pressed meanwhile
     // would wait for the page's thread.
     w.late = [];
     (async () => {
       while (w.pages.length === 0) await new Promise((r) => setTimeout(r, 20));
       while (tables.some((t) => !(t in w.cursors))) {
         const t = performance.now();
         await new Promise((r) => setTimeout(r, 5));
         w.late.push(performance.now() - t - 5);
       }
     })();`,
    tables,
  );
}

/**
 * The pages a first sync of the shop asks for, walked from here with the counter's own
 * request and a session of the same user: their addresses on the counter's server, and
 * the headers that let the page ask for them before it has signed in.
 */
async function pagesOfShop(backend: DemoBackend): Promise<PageAsked[]> {
  const node = await signInFromNode(backend, backend.demo.email, backend.demo.password);
  try {
    const urls: string[] = [];
    node.http.beforeSend = (url) => {
      if (url.pathname.startsWith('/rest/v1/')) urls.push(new URL(url.pathname + url.search, DEMO.serverUrl).href);
    };
    for (const source of PULLED_TABLES) {
      await walkPages(source.table, (at) => pageRequest(node.client.supabase, source, at));
    }
    const token = (await node.client.supabase.auth.getSession()).data.session?.access_token;
    if (!token) throw new Error('no session to ask for the pages with');
    const headers: [string, string][] = [['apikey', DEMO.anonKey], ['authorization', `Bearer ${token}`]];
    return urls.map((url) => ({ url, headers, sent: 0 }));
  } finally {
    await node.dispose();
  }
}

/**
 * The pages of a first sync asked for from the page one after another, each read and
 * parsed before the next leaves (as the pull must: the next page starts after the last row
 * of this one). Nothing is written. Milliseconds for the whole chain, and each page's
 * time split as the pull's is.
 */
async function fetchPagesAlone(c: Counter, pages: PageAsked[]): Promise<{ ms: number; split: PageSplit }> {
  const r = await c.runAsync<{ ms?: number; split?: PageSplit; error?: string }>(
    `const pages = arguments[0].map((p) => ({ url: p.url, headers: p.headers }));
     const done = arguments[arguments.length - 1];
     const fetch0 = window.__fetch0 || window.fetch;
     (async () => {
       const t = performance.now();
       const split = { answer: [], after: [] };
       let lastAnswer = null;
       for (const p of pages) {
         const sent = performance.now();
         if (lastAnswer !== null) split.after.push(sent - lastAnswer);
         const res = await fetch0(p.url, { headers: p.headers });
         const answered = performance.now();
         split.answer.push(answered - sent);
         if (!res.ok) throw new Error(p.url + ': ' + res.status);
         await res.json();
         lastAnswer = answered;
       }
       done({ ms: performance.now() - t, split });
     })().catch((e) => done({ error: String(e) }));`,
    pages,
  );
  if (r.ms === undefined || r.split === undefined) throw new Error(`fetching the pages alone failed: ${r.error}`);
  return { ms: r.ms, split: r.split };
}

/** The pull's pages as a walk: the time to each answer, and from it to the next request. */
function splitOfPull(pages: PageAsked[]): PageSplit {
  const answered = pages.map((p) => p.answered);
  if (answered.some((t) => t === undefined)) throw new Error('a page of the pull was never answered');
  const at = answered as number[];
  // The next table's first page follows the last one's cursor write, not its answer.
  const after = pages.slice(1).flatMap((p, i) => (tableOf(p.url) === tableOf(pages[i].url) ? [p.sent - at[i]] : []));
  return { answer: pages.map((p, i) => at[i] - p.sent), after };
}

const tableOf = (url: string) => /rest.v1.([a-z_]+)[?]/.exec(url)?.[1] ?? '';

/** p50/p90 of a page, and the sum over one walk (the mean of `rounds` walks). */
const splitText = (xs: number[], rounds = 1) =>
  `${p50(xs).toFixed(0)}/${quantile(xs, 0.9).toFixed(0)} ms, in all ${(xs.reduce((a, b) => a + b, 0) / rounds / 1000).toFixed(2)} s`;

test('product search in the real counter against the bare query', async () => {
  let display: Display | undefined;
  let backend: DemoBackend | undefined;
  let counter: Counter | undefined;
  const dataDir = mkdtempSync(join(tmpdir(), 'orvani-bench-ui-data-'));
  const copyDir = mkdtempSync(join(tmpdir(), 'orvani-bench-ui-copy-'));
  try {
    display = await startDisplay();
    backend = await startDemoBackend('demo');
    const { generateCatalog } = await import(SEED_MODULE);
    const gen = await generateCatalog(backend.sql, backend.demo.orgId, {
      products: PRODUCTS,
      batchesPerProduct: BATCHES_PER_PRODUCT,
      parties: PARTIES,
    });
    const want = (
      await backend.sql(
        `SELECT (SELECT COUNT(*) FROM products WHERE org_id = $1) AS p, (SELECT COUNT(*) FROM batches WHERE org_id = $1) AS b,
                (SELECT COUNT(*) FROM parties WHERE org_id = $1) AS c`,
        [backend.demo.orgId],
      )
    ).rows[0] as { p: number; b: number; c: number };
    console.log(`catalog generated in ${(gen.ms / 1000).toFixed(1)} s; shop holds ${want.p} products, ${want.b} batches, ${want.c} parties`);

    counter = await startCounter({ display: display.display, dataDir, env: backend.counterEnv });
    const c = counter;
    // As the sync bench does: the engine's background work on the fresh tables is not timed.
    await backend.sql('vacuum analyze public.products, public.batches, public.parties');
    const pulled = PULLED_TABLES.map((t) => t.table);
    // The same pages fetched alone first, as the sync bench does: the server has then
    // answered each of them once before the pull asks for them.
    const shopPages = await pagesOfShop(backend);
    const aloneBeforeMs = (await fetchPagesAlone(c, shopPages)).ms;
    await watchPull(c, pulled);
    const t0 = Date.now();
    const cpu0 = cpuOfRun(c.runtimeDir);
    const busy0 = machineBusyMs();
    await signIn(c, backend.demo.email, backend.demo.password);
    let have = { p: 0, b: 0, c: 0 };
    for (;;) {
      try {
        const [row] = await localRows(
          c,
          'SELECT (SELECT COUNT(*) FROM products) AS p, (SELECT COUNT(*) FROM batches) AS b, (SELECT COUNT(*) FROM parties) AS c',
        );
        have = row as typeof have;
      } catch {
        /* the store may not be open yet */
      }
      if (have.p >= want.p && have.b >= want.b && have.c >= want.c) break;
      if (Date.now() - t0 > SYNC_TIMEOUT_MS) throw new Error(`first sync unfinished: ${JSON.stringify(have)} of ${JSON.stringify(want)}`);
      await sleep(2000);
    }
    const syncMs = Date.now() - t0;
    // Where the time went: the counter's processes, and the whole machine with the stand-in.
    const cpuText = cpuLine(cpu0, cpuOfRun(c.runtimeDir), 'orvani-counter');
    console.log(
      `first sync pulled ${have.p} products, ${have.b} batches, ${have.c} parties in ${(syncMs / 1000).toFixed(0)} s\n` +
        `  CPU s, sign-in included: ${cpuText}; the whole machine ${((machineBusyMs() - busy0) / 1000).toFixed(1)} of ${cpus().length} × ${(syncMs / 1000).toFixed(0)} s`,
    );
    await sleep(2000); // let the pass write its cursors and settle
    // The poll above is good to its 2 s; the pass stamps each table's cursor as it ends it.
    const [stamp] = await localRows(c, 'SELECT max(last_synced_at) AS t FROM sync_meta');
    const pulledMs = Date.parse(String((stamp as { t: string }).t)) - t0;
    console.log(`  the last table's cursor written ${(pulledMs / 1000).toFixed(1)} s after sign-in began`);
    // The pull against the same pages fetched alone, both timed in the page of this run.
    const pull = await c.run<{ pages: PageAsked[]; cursors: Record<string, number>; reads: number[]; late: number[] }>(
      'return window.__pull',
    );
    const ends = pulled.map((t) => pull.cursors[t]);
    if (ends.some((t) => t === undefined) || pull.pages.length === 0) {
      throw new Error(`the pull was not seen whole: ${pull.pages.length} pages, cursors ${JSON.stringify(pull.cursors)}`);
    }
    const pullMs = Math.max(...ends) - pull.pages[0].sent;
    if (pull.pages.length !== shopPages.length) {
      throw new Error(`the pull asked for ${pull.pages.length} pages, the walk of the shop ${shopPages.length}`);
    }
    const aloneMs: number[] = [];
    const aloneSplit: PageSplit = { answer: [], after: [] };
    const cpu1 = cpuOfRun(c.runtimeDir);
    const busy1 = machineBusyMs();
    for (let round = 0; round < 2; round++) {
      const { ms, split } = await fetchPagesAlone(c, pull.pages);
      aloneMs.push(ms);
      aloneSplit.answer.push(...split.answer);
      aloneSplit.after.push(...split.after.filter((_, i) => tableOf(pull.pages[i].url) === tableOf(pull.pages[i + 1].url)));
    }
    const pullSplit = splitOfPull(pull.pages);
    const aloneCpu = cpuLine(cpu1, cpuOfRun(c.runtimeDir), 'orvani-counter');
    const aloneBusy = machineBusyMs() - busy1;
    const sides = [aloneBeforeMs, ...aloneMs];
    console.log(
      `  in the page: first catalog page asked → last cursor written ${(pullMs / 1000).toFixed(2)} s (${pull.pages.length} pages); ` +
        `the same pages fetched alone from the page, one after another, before the pull and twice after it: ` +
        `${sides.map((ms) => (ms / 1000).toFixed(2)).join(', ')} s; ` +
        `pull / fetched alone ${sides.map((ms) => (pullMs / ms).toFixed(2)).join(', ')}\n` +
        `  CPU s of the two rounds fetched alone: ${aloneCpu}; the whole machine ${(aloneBusy / 1000).toFixed(1)}\n` +
        `  per page, p50/p90 and in all (fetched alone: its two rounds after the pull, in all their mean):\n` +
        `    request sent → its answer's headers in the page: pull ${splitText(pullSplit.answer)}; fetched alone ${splitText(aloneSplit.answer, 2)}\n` +
        `    answer's headers → the next page of the table asked (the body read and parsed, and the pull's own work): ` +
        `pull ${splitText(pullSplit.after)}; fetched alone ${splitText(aloneSplit.after, 2)}\n` +
        `  a read of one row from the page during the pull, ${pull.reads.length} reads: p50/p95 ${pair(pull.reads).trim()} ms, longest ${Math.max(...pull.reads).toFixed(0)} ms\n` +
        `  a 5 ms timer in the page during the pull, ${pull.late.length} times: late by p50/p95 ${pair(pull.late).trim()} ms, ` +
        `at most ${Math.max(...pull.late).toFixed(0)} ms; late by more than 50 ms ${pull.late.filter((ms) => ms > 50).length} times`,
    );
    // ORVANI_BENCH_PULL_ONLY ends the run here: the first sync's figures in a minute and a half.
    if (process.env.ORVANI_BENCH_PULL_ONLY) return;

    // The direct side's copy, taken now, with the log folded into the main file.
    try {
      await localRows(c, 'PRAGMA wal_checkpoint(TRUNCATE)');
    } catch (e) {
      console.log(`checkpoint refused (${String(e)}); copying the log with the file`);
    }
    const dbFile = join(copyDir, 'ostrevin.db');
    // ORVANI_BENCH_DIR keeps this copy of the synced store for a look afterwards.
    const keep = process.env.ORVANI_BENCH_DIR;
    for (const suffix of ['', '-wal']) {
      const src = join(dataDir, 'ostrevin.db' + suffix);
      if (existsSync(src)) copyFileSync(src, dbFile + suffix);
      if (keep && existsSync(src)) copyFileSync(src, join(keep, 'ostrevin.db' + suffix));
    }

    const lines = await measure(c, dbFile, `WebKit compositing as the counter chose it (${renderNodes()})`);
    // The counter after its first sync and the searches just measured, beside the least a
    // WebKitGTK program holds with one page on the same display.
    const ours = memoryOfRun(c.runtimeDir);
    const bare = await bareWindowMemory(display.display);
    lines.push(
      '',
      'memory after the first sync and the searches above (RSS counts shared pages in each process, PSS shares them out):',
      memoryLine('counter: host, web and network processes', ours),
      memoryLine('bare WebKitGTK window, empty page', bare),
      `PSS counter / bare = ${(totals(ours).pssMiB / totals(bare).pssMiB).toFixed(2)}x`,
    );
    // Printed now: the second start below must not take these figures with it.
    console.log(lines.splice(0).join('\n'));
    // The same counter with the shadows blurred as they were before: drawn in software,
    // the blur lengthened every frame that shows the dropdown or changes the cart.
    await c.run(
      `const s = document.createElement('style');
       s.textContent = arguments[0];
       document.head.appendChild(s);`,
      BLURRED_SHADOWS,
    );
    console.log((await measure(c, dbFile, 'shadows of cards and lists blurred as before')).join('\n'));
    // The same store again with WebKit's GPU compositing forced on: without a GPU every
    // composited frame is drawn in software, and replies wait behind those frames while
    // the search spinner turns.
    await counter.stop();
    counter = await startCounter({ display: display.display, dataDir, env: backend.counterEnv, extraArgs: ['--compositing=on'] });
    await counter.find('[data-testid=counter]', 30000);
    await sleep(2000);
    lines.push(...(await measure(counter, dbFile, 'compositing forced on (--compositing=on)')));
    lines.push(
      '',
      'query sent→dropdown: the page posts the search query to the host → the dropdown holds the expected names (MutationObserver)',
      'host round trip: post → reply;  reply→DOM: grouping and React render;  sent→next frame: up to the next animation frame',
      `key→painted-150: the input event → the frame after the dropdown changed, less the ${PRODUCT_SEARCH_DELAY_MS} ms typing delay (timer lateness included)`,
      'key→drawn-150: the same, to the first task after that frame, once its style, layout and paint are done',
      'same query alone: the search\'s statements posted from the page by themselves, with nothing on screen changing',
      'painted/round trip: key→painted-150 / host round trip of the same query during the search, p95 of each',
      'painted/alone: key→painted-150 / the same query alone, p95 of each',
      'alone+frame: the same statements from a timer, then a one-line change on their reply, to the next frame: the least any search could show',
      'scanner burst: keys through WebDriver; Enter→painted is the keydown of Enter → the frame after the cart line appeared; Enter→drawn: to the first task after that frame',
      'direct: the same SQL and values through python3 sqlite3 (system libsqlite3) on a copy of the synced ostrevin.db',
      'ratio: query sent→dropdown / direct',
    );
    console.log(lines.join('\n'));
  } finally {
    await counter?.stop();
    await backend?.stop();
    await display?.stop();
    rmSync(dataDir, { recursive: true, force: true });
    rmSync(copyDir, { recursive: true, force: true });
  }
});
