// Fault injection, in process and over the loopback control route.
import { startDevBackend } from './index.mjs';
import { api, bo, client, ingestArgs, signedIn } from './test-support.mjs';

/** @type {import('./index.mjs').DevBackend} */
let b;
/** @type {NonNullable<import('./index.mjs').DevBackend['demo']>} */
let demo;
/** @type {ReturnType<typeof client>} */
let db;
/** @type {string} */
let token;

const INGEST = '/rest/v1/rpc/ingest_offline_bill';

beforeAll(async () => {
  b = await startDevBackend({ quiet: true });
  demo = /** @type {any} */ (b.demo);
  const s = await signedIn(b, demo.email, demo.password);
  db = s.db;
  token = s.session.access_token;
});
afterAll(() => b?.stop());
afterEach(() => b.clearFaults());

const args = () => {
  const p = /** @type {any} */ (demo.products.find((x) => x.name === 'Peditral ORS Sachet'));
  return ingestArgs({ orgId: demo.orgId, lines: [{ product_id: p.id, batch_id: p.batches[0].id, product_name: p.name,
    qty: 1, unit_price_minor: p.batches[0].priceMinor }] });
};
const billsOf = async (/** @type {any} */ a) =>
  (await b.sql('select count(*) as n from bills where client_uuid = $1', [a.p_client_uuid])).rows[0].n;
const control = (/** @type {string} */ path, /** @type {unknown} */ body, /** @type {Record<string,string>} */ headers = {}) =>
  fetch(`${b.apiUrl}${path}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body),
  });

describe('status faults', () => {
  it('answer the next matching request with the status and body, then let requests through', async () => {
    b.fault({ path: INGEST, status: 400, body: { code: 'P0001', message: 'PRICE_MISMATCH:Something', details: null, hint: null } });
    const a = args();
    const refused = await db.rpc('ingest_offline_bill', a);
    expect(refused.status).toBe(400);
    expect(refused.error?.message).toBe('PRICE_MISMATCH:Something');
    expect(await billsOf(a)).toBe(0);
    const ok = await db.rpc('ingest_offline_bill', a);
    expect(ok.error).toBeNull();
  });

  it('apply `times` times, only to the given method, never to preflights', async () => {
    b.fault({ path: '/rest/v1/products', method: 'GET', times: 2, status: 503 });
    await fetch(`${b.apiUrl}/rest/v1/products`, { method: 'OPTIONS', headers: { Origin: 'app://localhost', 'Access-Control-Request-Method': 'GET' } });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await db.from('products').select('id').limit(1)).status);
    expect(statuses).toEqual([503, 503, 200]);
    b.fault({ path: '/rest/v1/products', method: 'HEAD', status: 500 });
    expect((await db.from('products').select('id').limit(1)).status).toBe(200);
  });

  it('reach the auth API and the back office too', async () => {
    b.fault({ path: '/auth/v1/token', status: 500 });
    const r = await client(b).auth.signInWithPassword({ email: demo.email, password: demo.password });
    expect(r.error?.status).toBe(500);
    b.fault({ path: '/api/desktop/nav', status: 500 });
    expect((await bo(b, '/api/desktop/nav', { headers: { Authorization: `Bearer ${token}` } })).status).toBe(500);
    expect((await bo(b, '/api/desktop/nav', { headers: { Authorization: `Bearer ${token}` } })).status).toBe(200);
  });
});

describe('delays and dropped connections', () => {
  it('delayMs holds the request, then answers it for real', async () => {
    b.fault({ path: '/rest/v1/orgs', delayMs: 300 });
    const t0 = performance.now();
    const r = await db.from('orgs').select('id');
    expect(performance.now() - t0).toBeGreaterThanOrEqual(290);
    expect(r.data).toEqual([{ id: demo.orgId }]);
  });

  it("drop 'before': no answer (status 0) and nothing done", async () => {
    b.fault({ path: INGEST, drop: 'before' });
    const a = args();
    const r = await db.rpc('ingest_offline_bill', a);
    expect(r.status).toBe(0);
    expect(r.error).not.toBeNull();
    expect(await billsOf(a)).toBe(0);
  });

  it("drop 'after': the server commits but the answer is lost; the retry gets the same invoice", async () => {
    b.fault({ path: INGEST, drop: 'after' });
    const a = args();
    const lost = await db.rpc('ingest_offline_bill', a);
    expect(lost.status).toBe(0);
    expect(await billsOf(a)).toBe(1);
    const retry = await db.rpc('ingest_offline_bill', a);
    expect(retry.error).toBeNull();
    const { rows } = await b.sql('select invoice_no from bills where client_uuid = $1', [a.p_client_uuid]);
    expect(retry.data.invoice_no).toBe(rows[0].invoice_no);
    expect(await billsOf(a)).toBe(1);
  });

  it("drop 'after' on a refresh spends the refresh token", async () => {
    const { data } = await client(b).auth.signInWithPassword({ email: demo.email, password: demo.password });
    const rt = /** @type {any} */ (data.session).refresh_token;
    b.fault({ path: '/auth/v1/token', drop: 'after' });
    const lost = api(b, '/auth/v1/token?grant_type=refresh_token', { method: 'POST', body: JSON.stringify({ refresh_token: rt }) });
    await expect(lost).rejects.toThrow();
    const again = await client(b).auth.refreshSession({ refresh_token: rt });
    expect(again.error?.code).toBe('refresh_token_already_used');
  });
});

describe('altered answers', () => {
  it('malformed: the server does the work, the answer is its status with a body that is not JSON', async () => {
    b.fault({ path: INGEST, malformed: true });
    const a = args();
    const res = await api(b, '/rest/v1/rpc/ingest_offline_bill', {
      method: 'POST', token, body: JSON.stringify(a),
    });
    expect(res.status).toBe(200);
    const text = await res.text();
    expect(() => JSON.parse(text)).toThrow();
    expect(await billsOf(a)).toBe(1);
  });

  it.each([
    ['an object answer', INGEST, (/** @type {any} */ d) => d, 'invoice_no'],
    ['each row of a list', '/rest/v1/orgs', (/** @type {any} */ d) => d[0], 'name'],
  ])('dropField leaves the member out of %s and keeps the rest', async (_n, path, first, field) => {
    b.fault({ path, dropField: field });
    const r = path === INGEST ? await db.rpc('ingest_offline_bill', args()) : await db.from('orgs').select('id,name');
    expect(r.error).toBeNull();
    expect(first(r.data)).not.toHaveProperty(field);
    expect(first(r.data)).toHaveProperty(path === INGEST ? 'bill_id' : 'id');
    const again = path === INGEST ? await db.rpc('ingest_offline_bill', args()) : await db.from('orgs').select('id,name');
    expect(first(again.data)).toHaveProperty(field);
  });
});

describe('control route', () => {
  it('adds, lists and clears faults for other processes', async () => {
    const add = await control('/__control/fault', { path: '/rest/v1/tax_rules', status: 502, times: 5 });
    expect(add.status).toBe(200);
    expect(typeof (await add.json()).id).toBe('number');
    expect((await db.from('tax_rules').select('id')).status).toBe(502);
    const list = await (await fetch(`${b.apiUrl}/__control/faults`)).json();
    expect(list).toMatchObject([{ path: '/rest/v1/tax_rules', status: 502, times: 4 }]);
    expect((await control('/__control/clear', {})).status).toBe(204);
    expect((await db.from('tax_rules').select('id')).status).toBe(200);
  });

  it('sets the sign-in rate limit', async () => {
    expect((await control('/__control/rate-limit', { max: 1, windowMs: 60000 })).status).toBe(204);
    try {
      await client(b).auth.signInWithPassword({ email: demo.email, password: 'x' });
      expect((await client(b).auth.signInWithPassword({ email: demo.email, password: demo.password })).error?.status).toBe(429);
    } finally {
      b.setSignInRateLimit({ max: 100, windowMs: 60000 });
    }
  });

  it.each([
    ['a request from a web page (Origin header)', () => control('/__control/fault', { path: '/x', status: 500 }, { Origin: 'http://evil.example' }), 403],
    ['a body that is not declared JSON', () => fetch(`${b.apiUrl}/__control/fault`, { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: '{"path":"/x","status":500}' }), 415],
    ['an invalid rule', () => control('/__control/fault', { path: 'no-slash', status: 500 }), 400],
    ['a rule that does nothing', () => control('/__control/fault', { path: '/x' }), 400],
    ['a member name that is not one', () => control('/__control/fault', { path: '/x', dropField: '' }), 400],
  ])('refuses %s', async (_n, send, status) => {
    expect((await send()).status).toBe(status);
    expect(await (await fetch(`${b.apiUrl}/__control/faults`)).json()).toEqual([]);
  });

  it('is not subject to faults itself and needs no API key', async () => {
    b.fault({ path: '/', status: 500, times: 10 });
    expect((await control('/__control/clear', {})).status).toBe(204);
    expect((await api(b, '/rest/v1/orgs?select=id')).status).toBe(200);
  });
});

it('fault() refuses rules it cannot apply', () => {
  expect(() => b.fault(/** @type {any} */ ({ path: '/rest/v1' }))).toThrow(TypeError);
  expect(() => b.fault(/** @type {any} */ ({ path: '/rest/v1', drop: 'sometimes' }))).toThrow(TypeError);
  expect(() => b.fault({ path: '/rest/v1', status: 700 })).toThrow(TypeError);
});
