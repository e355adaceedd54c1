// The back-office origin: TLS, the counter's endpoints, the bridge and the pages.
import https from 'node:https';
// @ts-ignore jsdom ships no type declarations here
import { JSDOM, VirtualConsole } from 'jsdom';
import { startDevBackend } from './index.mjs';
import { bo, signedIn } from './test-support.mjs';

/** @type {import('./index.mjs').DevBackend} */
let b;
/** @type {NonNullable<import('./index.mjs').DevBackend['demo']>} */
let demo;
/** @type {string} */
let token;

beforeAll(async () => {
  b = await startDevBackend({ quiet: true });
  demo = /** @type {any} */ (b.demo);
  token = (await signedIn(b, demo.email, demo.password)).session.access_token;
});
afterAll(() => b?.stop());

/** Polls until `ok()` holds (at most 3 s). */
async function until(/** @type {() => boolean} */ ok) {
  for (let i = 0; i < 150 && !ok(); i++) await new Promise((r) => setTimeout(r, 20));
  return ok();
}
const auth = (/** @type {string} */ t = token) => ({ Authorization: `Bearer ${t}` });
const SECTION = /^([a-z0-9-]+(\/[a-z0-9-]+)*)?$/;
const REPAIRS = /^[a-z0-9-]+(\/[a-z0-9-]+)*(\?tab=ready|\?late=1)?$/;
const ICONS = new Set(['dashboard', 'counter', 'sales', 'repairs', 'orders', 'bookingOrders', 'inventory', 'expiry',
  'claims', 'purchases', 'purchaseOrders', 'purchaseBills', 'schemes', 'areas', 'runs', 'recovery', 'parties',
  'reminders', 'expenses', 'income', 'cashbank', 'transactions', 'daybook', 'reports', 'staff', 'audit', 'settings', 'billing']);

describe('TLS', () => {
  it.each(['localhost', '127.0.0.1'])('the certificate is valid for %s under the local CA', async (host) => {
    const r = await bo(b, '/en/login', { host });
    expect(r.status).toBe(200);
  });

  it('is not trusted without the local CA', async () => {
    const port = new URL(b.backOfficeUrl).port;
    const err = await new Promise((resolve) => {
      https.get({ host: 'localhost', port, path: '/en/login' }, () => resolve(null)).on('error', resolve);
    });
    expect(/** @type {any} */ (err)?.code).toMatch(/CERT|SELF_SIGNED|UNABLE/);
  });
});

describe('/api/desktop/nav', () => {
  it('answers a grouped model that passes the counter\'s rules, with live alerts and the logo', async () => {
    const r = await bo(b, '/api/desktop/nav', { headers: auth() });
    expect(r.status).toBe(200);
    const m = r.json();
    expect(typeof m.tradeLabel).toBe('string');
    expect(m.items.length).toBeGreaterThan(5);
    for (const it of m.items) {
      expect(it.path).toMatch(SECTION);
      expect(it.label.length).toBeLessThanOrEqual(40);
      expect(typeof it.groupLabel).toBe('string');
      if (it.icon) expect(ICONS.has(it.icon)).toBe(true);
      if (it.chip) expect(it.chip.length).toBeLessThanOrEqual(12);
    }
    expect(m.items.some((/** @type {any} */ i) => i.chip)).toBe(true);
    const repairs = m.items.find((/** @type {any} */ i) => i.path === 'repairs');
    for (const c of repairs.children) {
      expect(c.path).toMatch(REPAIRS);
      if (c.count !== undefined) expect(['profit', 'loss']).toContain(c.tone);
    }
    expect(repairs.children.map((/** @type {any} */ c) => c.path)).toEqual(expect.arrayContaining(['repairs/new', 'repairs?tab=ready', 'repairs?late=1']));
    // the demo stock has expired and soon-expiring batches and a customer over the limit
    expect(m.alerts.rows.map((/** @type {any} */ x) => x.key)).toEqual(['expired', 'expiring', 'over-limit']);
    for (const row of m.alerts.rows) {
      expect(Number.isInteger(row.count) && row.count > 0).toBe(true);
      expect(['loss', 'warn', 'ink']).toContain(row.tone);
      expect(row.path).toMatch(SECTION);
    }
    expect(m.account).toEqual({ path: 'account', label: 'My account' });
    expect(m.logoId).toBe(demo.logoId);
  });

  it('is chosen per shop from desktop_nav', async () => {
    const other = (await signedIn(b, demo.second.email, demo.second.password)).session.access_token;
    const before = (await bo(b, '/api/desktop/nav', { headers: auth(other) })).json();
    expect(before.items.some((/** @type {any} */ i) => i.group)).toBe(false);
    expect(before.logoId).toBeNull();
    await b.sql(`update desktop_nav set model = jsonb_set(model, '{counter}', '"web"') where org_id = $1`, [demo.second.orgId]);
    expect((await bo(b, '/api/desktop/nav', { headers: auth(other) })).json().counter).toBe('web');
    // the demo shop is untouched
    expect((await bo(b, '/api/desktop/nav', { headers: auth() })).json().counter).toBe('native');
  });

  it.each([
    ['no token', {}],
    ['a token that is not ours', { Authorization: 'Bearer abc.def.ghi' }],
  ])('answers 401 for %s', async (_n, headers) => {
    const r = await bo(b, '/api/desktop/nav', { headers });
    expect(r.status).toBe(401);
  });

  it('answers 403 no-membership once the membership is gone', async () => {
    const viewer = (await signedIn(b, demo.viewer.email, demo.viewer.password)).session.access_token;
    await b.sql('update org_members set is_active = false where user_id = $1', [demo.viewer.userId]);
    try {
      const r = await bo(b, '/api/desktop/nav', { headers: auth(viewer) });
      expect(r.status).toBe(403);
      expect(r.json()).toEqual({ error: 'no-membership' });
    } finally {
      await b.sql('update org_members set is_active = true where user_id = $1', [demo.viewer.userId]);
    }
  });

  it('lets the counter page read it cross-origin', async () => {
    const r = await bo(b, '/api/desktop/nav', { headers: { ...auth(), Origin: 'app://localhost' } });
    expect(r.headers['access-control-allow-origin']).toBe('app://localhost');
  });
});

describe('/api/desktop/logo/<id>', () => {
  it('serves the shop\'s logo as an image', async () => {
    const r = await bo(b, `/api/desktop/logo/${demo.logoId}`, { headers: auth() });
    expect(r.status).toBe(200);
    expect(r.headers['content-type']).toBe('image/png');
    expect(r.body.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  });

  it.each([
    ['another shop\'s user', 'other', () => `/api/desktop/logo/${demo.logoId}`, 404],
    ['an unknown id', 'own', () => '/api/desktop/logo/00000000-0000-4000-8000-000000000000', 404],
    ['an id that is no UUID', 'own', () => '/api/desktop/logo/..%2F..%2Fetc', 404],
    ['no token', 'none', () => `/api/desktop/logo/${demo.logoId}`, 401],
  ])('refuses %s', async (_n, who, path, status) => {
    const t = who === 'other' ? (await signedIn(b, demo.second.email, demo.second.password)).session.access_token : token;
    const r = await bo(b, path(), { headers: who === 'none' ? {} : auth(t) });
    expect(r.status).toBe(status);
  });
});

describe('/api/desktop/bill-problem', () => {
  const report = (/** @type {Record<string, unknown>} */ o = {}) => ({
    clientUuid: '3f0c7d4e-1111-4a2b-9c3d-5e6f7a8b9c0d', provisionalNo: 'P-12', error: 'PRICE_MISMATCH:Panadol 500mg Tablet',
    attempts: 1, totalMinor: 8580, currency: 'PKR', appVersion: '0.3.22', ...o,
  });

  it('stores a report once per bill and counts repeats', async () => {
    const first = await bo(b, '/api/desktop/bill-problem', { method: 'POST', headers: auth(), body: report() });
    expect(first.status).toBe(200);
    const again = await bo(b, '/api/desktop/bill-problem', { method: 'POST', headers: auth(), body: report({ attempts: 2 }) });
    expect(again.status).toBe(200);
    const { rows } = await b.sql('select * from bill_problem_reports where client_uuid = $1', [report().clientUuid]);
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ org_id: demo.orgId, user_id: demo.userId, provisional_no: 'P-12', attempts: 2,
      total_minor: 8580, currency: 'PKR', app_version: '0.3.22', times_reported: 2 });
    const nav = (await bo(b, '/api/desktop/nav', { headers: auth() })).json();
    expect(nav.alerts.rows.find((/** @type {any} */ r) => r.key === 'refused-bills')).toMatchObject({ count: 1, path: 'reports' });
  });

  it.each([
    ['a report without a client id', 400, () => report({ clientUuid: 'x' })],
    ['a fractional total', 400, () => report({ totalMinor: 85.8 })],
    ['a body that is not JSON', 400, () => 'nope'],
  ])('refuses %s with %i', async (_n, status, body) => {
    const r = await bo(b, '/api/desktop/bill-problem', { method: 'POST', headers: auth(), body: body() });
    expect(r.status).toBe(status);
  });

  it('needs the bearer token', async () => {
    const r = await bo(b, '/api/desktop/bill-problem', { method: 'POST', body: report() });
    expect(r.status).toBe(401);
  });
});

describe('desktop bridge and pages', () => {
  /** Signs the site in as the bridge page does; answers the cookie. */
  const siteSession = async () => {
    const r = await bo(b, '/api/desktop/session', { method: 'POST', headers: { Origin: b.backOfficeUrl },
      body: { access_token: token, refresh_token: 'unused' } });
    expect(r.status).toBe(204);
    const cookie = String(r.headers['set-cookie']);
    expect(cookie).toMatch(/HttpOnly/);
    expect(cookie).toMatch(/Secure/);
    return cookie.split(';')[0];
  };

  it('the session hand-over accepts only the site\'s own pages and valid tokens', async () => {
    const foreign = await bo(b, '/api/desktop/session', { method: 'POST', headers: { Origin: 'https://evil.example' }, body: { access_token: token } });
    expect(foreign.status).toBe(403);
    const bad = await bo(b, '/api/desktop/session', { method: 'POST', headers: { Origin: b.backOfficeUrl }, body: { access_token: 'x.y.z' } });
    expect(bad.status).toBe(401);
  });

  it('pages need the site session', async () => {
    const r = await bo(b, '/en/dashboard/parties?x=1');
    expect(r.status).toBe(302);
    expect(r.headers.location).toBe('/en/login?next=%2Fen%2Fdashboard%2Fparties%3Fx%3D1');
  });

  it('the dashboard offers the private preference and print addresses', async () => {
    const cookie = await siteSession();
    const r = await bo(b, '/en/dashboard', { headers: { Cookie: cookie } });
    expect(r.status).toBe(200);
    expect(r.headers['content-security-policy']).toMatch(/script-src 'self'/);
    for (const href of ['orvani-pref://hide-dashboard?on=1', 'orvani-pref://thermal-width?w=58', 'orvani-print://page']) {
      expect(r.text).toContain(`href="${href}"`);
    }
    expect(r.text).toContain('Shifa Pharmacy (Demo)');
  });

  it.each([
    ['inventory', 'Panadol 500mg Tablet'],
    ['expiry', 'PN2301A'],
    ['parties', 'Ahmed Raza'],
    ['reports', 'Bills refused at upload'],
    ['repairs', 'Repairs'],
  ])('the %s section renders from the shop\'s data', async (view, text) => {
    const cookie = await siteSession();
    const r = await bo(b, `/en/dashboard/${view}`, { headers: { Cookie: cookie, 'X-Orvani-Partial': '1' } });
    expect(r.status).toBe(200);
    const s = r.json();
    expect(s.view).toBe(view);
    expect(s.html).toContain(text);
  });

  it('__orvaniNavigate changes the section in place, without a reload', async () => {
    const cookie = await siteSession();
    const first = await bo(b, '/en/dashboard', { headers: { Cookie: cookie } });
    const dom = new JSDOM(first.text, { url: `${b.backOfficeUrl}/en/dashboard`, runScripts: 'outside-only' });
    const w = /** @type {any} */ (dom.window);
    w.fetch = async (/** @type {string} */ p, /** @type {any} */ init) => {
      const r = await bo(b, p, { headers: { ...init.headers, Cookie: cookie } });
      return { ok: r.status === 200, status: r.status, json: async () => r.json() };
    };
    w.eval((await bo(b, '/assets/bo.js')).text);
    const loadId = w.document.documentElement.dataset.loadId;
    w.__orvaniNavigate('/en/dashboard/parties');
    expect(await until(() => w.document.documentElement.dataset.navigations === '1')).toBe(true);
    expect(w.document.getElementById('bo-main').textContent).toContain('Ahmed Raza');
    expect(w.location.pathname).toBe('/en/dashboard/parties');
    expect(w.document.documentElement.dataset.loadId).toBe(loadId);
    expect(w.document.documentElement.dataset.navigations).toBe('1');
    dom.window.close();
  });

  it('the bridge page takes the tokens out of the address and starts the site session', async () => {
    const page = await bo(b, '/en/desktop-bridge');
    expect(page.status).toBe(200);
    // jsdom reports the final page change as not implemented: that report is the signal
    const virtualConsole = new VirtualConsole();
    /** @type {string[]} */
    const navigations = [];
    virtualConsole.on('jsdomError', (/** @type {Error} */ e) => navigations.push(e.message));
    const dom = new JSDOM(page.text, {
      url: `${b.backOfficeUrl}/en/desktop-bridge#access_token=${token}&refresh_token=r1&next=%2Fen%2Fdashboard%2Fexpiry`,
      runScripts: 'outside-only',
      virtualConsole,
    });
    const w = /** @type {any} */ (dom.window);
    /** @type {any[]} */
    const posted = [];
    w.fetch = async (/** @type {string} */ p, /** @type {any} */ init) => {
      posted.push([p, JSON.parse(init.body)]);
      return { ok: true, status: 204 };
    };
    w.eval((await bo(b, '/assets/bridge.js')).text);
    expect(await until(() => navigations.length > 0)).toBe(true);
    expect(navigations[0]).toMatch(/navigation/);
    expect(posted).toEqual([['/api/desktop/session', { access_token: token, refresh_token: 'r1' }]]);
    expect(w.location.href).toBe(`${b.backOfficeUrl}/en/desktop-bridge`);
    dom.window.close();
  });

  it('refuses section paths outside the section rule', async () => {
    const cookie = await siteSession();
    expect((await bo(b, '/en/dashboard/Inventory', { headers: { Cookie: cookie } })).status).toBe(404);
  });
});
