// The back office beside the counter, in the real host against the stand-in site: the
// bridge signs the site in off screen, sections open beside the sidebar and change in
// place, the site's preference links reach the counter, a printable page opens in one
// preview window, neither the pane nor the preview can call a command, the site stays
// signed in across a restart, and sign-out closes both and clears the site's cookies.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { startDemoBackend, type DemoBackend } from './backend';
import { PANE_USER_AGENT, handles, inView, newView, pixel, screenOf, waitForShopSidebar, windowTitles } from './backOffice';
import { addByName, F9, localRows, press, setOnline, signIn, waitFor } from './cashier';
import { startCounter, startDisplay, type Counter, type Display } from './harness';

let display: Display;
let backend: DemoBackend;
let counter: Counter;
let main: string;
let pane: string;
const dataDir = mkdtempSync(join(tmpdir(), 'orvani-e2e-pane-'));
const pdfDir = mkdtempSync(join(tmpdir(), 'orvani-e2e-pane-pdf-'));
const SITE = 'https://localhost:24322';

const pdfs = () => readdirSync(pdfDir).filter((f) => f.endsWith('.pdf')).sort();
const widthMm = (file: string) => {
  const m = execFileSync('pdfinfo', [join(pdfDir, file)], { encoding: 'utf8' }).match(/Page size:\s+([\d.]+) x/);
  return (Number(m![1]) * 25.4) / 72;
};

function start(): Promise<Counter> {
  return startCounter({
    display: display.display,
    dataDir,
    extraArgs: ['--print-to-pdf', pdfDir],
    env: backend.counterEnv,
  });
}

/** Runs a script in the pane's page. */
const inPane = <T>(script: string, ...args: unknown[]) => inView(counter, pane, main, () => counter.run<T>(script, ...args));

interface PanePage {
  url: string;
  view: string | null;
  loadId: string | null;
  navigations: string | null;
  visibility: string;
  signedIn: boolean;
}
const panePage = () =>
  inPane<PanePage>(`return {
    url: location.href, view: document.body && document.body.getAttribute('data-view'),
    loadId: document.documentElement.getAttribute('data-load-id'),
    navigations: document.documentElement.getAttribute('data-navigations'),
    visibility: document.visibilityState, signedIn: !!document.querySelector('header.top') }`);
const waitForPane = (what: string, ok: (p: PanePage) => boolean) => waitFor(what, panePage, ok);

const activeView = () => counter.run<string>(`return document.querySelector('.work').dataset.activeView`);
const openSection = (view: string) => counter.click(`[data-testid=sidebar] button[data-view="${view}"]`);

/** Cookies of the site in the shared profile, as the webview keeps them on disk. */
function siteCookies(): string[] {
  const out = execFileSync(
    'sqlite3',
    [join(dataDir, 'webview', 'cookies.sqlite'), "SELECT name FROM moz_cookies WHERE host LIKE '%localhost' ORDER BY name"],
    { encoding: 'utf8' },
  );
  return out.split('\n').filter(Boolean);
}

beforeAll(async () => {
  display = await startDisplay();
  backend = await startDemoBackend();
  counter = await start();
  main = await counter.call('GET', '/window');
});

afterAll(async () => {
  await counter?.stop();
  await backend?.stop();
  await display?.stop();
  rmSync(dataDir, { recursive: true, force: true });
  rmSync(pdfDir, { recursive: true, force: true });
});

it('after sign-in the bridge signs the site in off screen, on the dashboard', async () => {
  await signIn(counter, backend.demo.email, backend.demo.password);
  pane = await newView(counter, [main], 'the pane');
  const page = await waitForPane('dashboard signed in', (p) => p.signedIn && p.view === '');
  expect(new URL(page.url).pathname).toBe('/en/dashboard');
  expect(page.visibility).toBe('hidden');
  expect(await inPane('return navigator.userAgent')).toBe(PANE_USER_AGENT);
  expect(await activeView()).toBe('counter');
  await waitForShopSidebar(counter);
  screenOf(display.display, 'pane-0-prepared-off-screen');
});

it('Inventory shows the pane beside the sidebar on that section; Expiry changes section without a reload', async () => {
  const before = await panePage();
  await openSection('inventory');
  const inventory = await waitForPane('inventory shown', (p) => p.view === 'inventory' && p.visibility === 'visible');
  expect(await activeView()).toBe('inventory');
  // Steered in place from the prepared dashboard: the same document.
  expect(inventory.loadId).toBe(before.loadId);
  expect(new URL(inventory.url).pathname).toBe('/en/dashboard/inventory');
  expect(await inPane('return [innerWidth, innerHeight]')).toEqual([852, 750]);

  // Where it sits on screen: paint the pane's page one colour and look.
  await inPane(`const d = document.createElement('div'); d.id = 'probe';
    d.style.cssText = 'position:fixed;inset:0;background:#ff00ff;z-index:99999'; document.body.append(d);`);
  try {
    const rect = await counter.call('GET', '/window/rect');
    const shot = screenOf(display.display, 'pane-probe');
    const at = (x: number, y: number) => pixel(shot, rect.x + x, rect.y + y);
    // The sidebar's last column is its hairline; the pane fills the rest to the corner.
    expect([at(247, 300), at(248, 300), at(249, 1), at(1099, 749), at(600, 400)]).toEqual([
      'srgb(228,230,240)',
      'srgb(255,0,255)',
      'srgb(255,0,255)',
      'srgb(255,0,255)',
      'srgb(255,0,255)',
    ]);
  } finally {
    await inPane(`document.getElementById('probe').remove()`);
  }
  screenOf(display.display, 'pane-1-inventory');

  await openSection('expiry');
  const expiry = await waitForPane('expiry shown', (p) => p.view === 'expiry');
  expect(expiry.loadId).toBe(before.loadId);
  expect(Number(expiry.navigations)).toBe(Number(inventory.navigations) + 1);
  expect(await activeView()).toBe('expiry');
  screenOf(display.display, 'pane-2-expiry');

  // The pane follows the main window's size.
  await counter.call('POST', '/window/rect', { width: 1300, height: 800 });
  await waitFor('pane resized', () => inPane<number[]>('return [innerWidth, innerHeight]'), (s) => s.join() === '1052,800');
  await counter.call('POST', '/window/rect', { width: 1100, height: 750 });
  await waitFor('pane resized back', () => inPane<number[]>('return [innerWidth, innerHeight]'), (s) => s.join() === '852,750');
});

it('a page in the pane cannot call a command; the counter page still can', async () => {
  const tried = await inView(counter, pane, main, () =>
    counter.runAsync<{ channel: string; error: string }>(`
      const done = arguments[arguments.length - 1];
      const handlers = (window.webkit && window.webkit.messageHandlers) || {};
      const channel = typeof handlers.orvani;
      try {
        Promise.resolve(handlers.orvani.postMessage(JSON.stringify({ cmd: 'plugin:sql|select',
          args: { db: 'sqlite:ostrevin.db', query: 'SELECT 1', values: [] } })))
          .then(() => done({ channel, error: '' }), (e) => done({ channel, error: String(e) }));
      } catch (e) { done({ channel, error: String(e) }); }`),
  );
  expect(tried.channel).toBe('undefined');
  expect(tried.error).toMatch(/TypeError/);
  expect(await localRows(counter, 'SELECT 1 AS one')).toEqual([{ one: 1 }]);
});

it('going offline brings the native counter back and hides the pane', async () => {
  await setOnline(counter, false);
  await waitFor('counter again', activeView, (v) => v === 'counter');
  await waitForPane('pane hidden', (p) => p.visibility === 'hidden');
  await setOnline(counter, true);
  await openSection('settings');
  await waitForPane('settings shown', (p) => p.view === 'settings' && p.visibility === 'visible');
});

it('the site\'s preference links reach the counter: the dashboard switch, and 58 mm paper for the next receipt', async () => {
  const at = (await panePage()).url;
  await inView(counter, pane, main, () => counter.click('#pref-hide-dashboard'));
  await waitFor('dashboard entry gone', () => counter.findAll('[data-testid=sidebar] button[data-view=""]'), (e) => e.length === 0);
  await waitFor('stored', () => localRows(counter, "SELECT value FROM local_meta WHERE key = 'hide_dashboard'"), (r) => r[0]?.value === '1');
  await inView(counter, pane, main, () => counter.click('#pref-width-58'));
  await waitFor('width stored', () => localRows(counter, "SELECT value FROM local_meta WHERE key = 'thermal_width'"), (r) => r[0]?.value === '58');
  // The pane stayed on its page: the private addresses never load.
  expect((await panePage()).url).toBe(at);

  await openSection('counter');
  await waitForPane('pane hidden', (p) => p.visibility === 'hidden');
  await waitFor('catalog', () => localRows(counter, 'SELECT COUNT(*) AS n FROM products'), (r) => Number(r[0].n) > 0);
  await addByName(counter, 'brufen 400', 'Brufen 400mg Tablet');
  await counter.type('[data-testid=received]', '100');
  await press(counter, F9);
  const [receipt] = await waitFor('receipt printed', async () => pdfs(), (f) => f.length === 1);
  expect(widthMm(receipt)).toBeCloseTo(58, 0);
});

it('a printable page opens exactly one preview window, which prints and cannot call a command', async () => {
  await openSection('reports');
  await waitForPane('reports shown', (p) => p.view === 'reports' && p.visibility === 'visible');
  // Refused first: a plain-http link and another site's, both in new windows.
  await inPane(`for (const [id, href] of [['to-http', 'http://localhost:24322/en/dashboard/reports/print'],
                                            ['to-other', 'https://127.0.0.1:24322/en/dashboard/reports/print']]) {
      const a = document.createElement('a'); a.id = id; a.href = href; a.target = '_blank'; a.textContent = id;
      document.body.prepend(a); }`);
  await inView(counter, pane, main, async () => {
    await counter.click('#to-http');
    await counter.click('#to-other');
    await counter.click('#open-printable');
  });
  const preview = await newView(counter, [main, pane], 'the preview');
  await inView(counter, preview, main, async () => {
    await waitFor('printable loaded', () => counter.run<string>('return document.readyState'), (s) => s === 'complete');
    expect(await counter.run('return location.href')).toBe(`${SITE}/en/dashboard/reports/print`);
    expect(await counter.run('return navigator.userAgent')).toBe(PANE_USER_AGENT);
    expect(await counter.run('return [innerWidth, innerHeight]')).toEqual([480, 760]);
    expect(await counter.run('return typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvani)')).toBe('undefined');
  });
  // The same request again reuses the window.
  await inView(counter, preview, main, () => counter.run('window.__before = true'));
  await inView(counter, pane, main, () => counter.click('#open-printable'));
  await inView(counter, preview, main, () =>
    waitFor('loaded again', () => counter.run<boolean>(`return !window.__before && document.readyState === 'complete'`), (v) => v),
  );
  expect((await handles(counter)).length).toBe(3);
  expect(windowTitles(display.display).filter((t) => t === 'Orvani')).toHaveLength(1);
  screenOf(display.display, 'pane-3-print-preview');

  // Its print link prints the preview's page, on the print system's own paper.
  const before = pdfs().length;
  await inView(counter, preview, main, () => counter.click('#print-now'));
  const files = await waitFor('page printed', async () => pdfs(), (f) => f.length === before + 1);
  expect(widthMm(files.at(-1)!)).toBeGreaterThan(150);
  await inView(counter, preview, main, async () => {
    expect(await counter.run('return location.pathname')).toBe('/en/dashboard/reports/print');
  });
});

it('after a restart the site is still signed in on its own cookie', async () => {
  await counter.stop();
  // The site may start no new session now: only the kept cookie can sign it in.
  backend.fault({ path: '/api/desktop/session', method: 'POST', status: 503, times: 10 });
  try {
    counter = await start();
    main = await counter.call('GET', '/window');
    await counter.find('[data-testid=counter]', 20000);
    await waitForShopSidebar(counter);
    pane = await newView(counter, [main], 'the pane');
    // The new bridge could not sign in and left the site on its sign-in page.
    await waitForPane('bridge gave up', (p) => new URL(p.url).pathname === '/en/login');
    await openSection('inventory');
    const page = await waitForPane('inventory shown', (p) => p.view === 'inventory' && p.visibility === 'visible');
    expect(page.signedIn).toBe(true);
  } finally {
    backend.clearFaults();
  }
  screenOf(display.display, 'pane-4-after-restart');
});

it('sign-out closes pane and preview and removes the site\'s cookies except the preference', async () => {
  await openSection('reports');
  await waitForPane('reports shown', (p) => p.view === 'reports' && p.visibility === 'visible');
  await inView(counter, pane, main, () => counter.click('#open-printable'));
  await newView(counter, [main, pane], 'the preview');
  expect(siteCookies()).toEqual(['orvani_bo_session', 'orvani_hide_dashboard']);

  await counter.click('[data-testid=sign-out]');
  await counter.find('input[name=password]', 20000);
  await waitFor('pane and preview closed', () => handles(counter), (h) => h.length === 1 && h[0] === main);
  expect(windowTitles(display.display)).not.toContain('Orvani');
  await waitFor('site cookies cleared', async () => siteCookies(), (c) => c.join() === 'orvani_hide_dashboard');
  screenOf(display.display, 'pane-5-signed-out');
});

it('a bridge page that cannot load does not hold the sections back', async () => {
  // The connection drops before the hand-over page arrives.
  backend.fault({ path: '/en/desktop-bridge', method: 'GET', drop: 'before', times: 100 });
  try {
    await signIn(counter, backend.demo.email, backend.demo.password);
    await waitForShopSidebar(counter);
    pane = await newView(counter, [main], 'the pane');
    await openSection('inventory');
    // Not signed in (sign-out cleared the site's cookies): the site asks for its own sign-in.
    const page = await waitForPane('the site shown', (p) => p.visibility === 'visible' && p.url.startsWith(`${SITE}/en/login`));
    expect(new URL(page.url).searchParams.get('next')).toBe('/en/dashboard/inventory');
  } finally {
    backend.clearFaults();
  }
});
