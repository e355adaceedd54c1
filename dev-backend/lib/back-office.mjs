// The back-office origin (HTTPS on loopback): the counter's four endpoints, the
// desktop bridge and a few dashboard pages.
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveWithFaults } from './api-server.mjs';
import { AuthService } from './auth.mjs';
import { HttpError, bearer, json, readJsonObject } from './http.mjs';
import { navModelFor } from './nav.mjs';
import {
  SECTION_PATH_RE, bridgePage, dashboardPage, loginPage, messagePage, printableReport, renderSection,
} from './pages.mjs';

const ASSET_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'assets');
const ASSETS = /** @type {Record<string, string>} */ ({
  'bo.js': 'text/javascript; charset=utf-8',
  'bridge.js': 'text/javascript; charset=utf-8',
  'login.js': 'text/javascript; charset=utf-8',
  'bo.css': 'text/css; charset=utf-8',
});
const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const COOKIE = 'orvani_bo_session';
const SESSION_MS = 12 * 3600 * 1000;
const PAGE_HEADERS = {
  'Content-Type': 'text/html; charset=utf-8',
  'Cache-Control': 'no-store',
  'Referrer-Policy': 'no-referrer',
  'X-Content-Type-Options': 'nosniff',
  'Content-Security-Policy': "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    + "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'",
};

/** @param {number} status @param {string} html @returns {import('./http.mjs').Reply} */
const htmlReply = (status, html) => ({ status, headers: PAGE_HEADERS, body: html });
/** @param {string} location @returns {import('./http.mjs').Reply} */
const redirect = (location) => ({ status: 302, headers: { Location: location, 'Cache-Control': 'no-store' } });

/**
 * @param {{ auth: AuthService, pool: import('pg').Pool, faults: import('./faults.mjs').FaultTable,
 *   cors: import('./http.mjs').Cors, keyPem: string, certPem: string, origins: () => string[],
 *   log: (line: string) => void, releases?: import('./releases.mjs').ReleaseShelf }} o
 */
export function createBackOfficeServer(o) {
  /** Cookie sessions of the site: id → user. @type {Map<string, { userId: string, expires: number }>} */
  const sessions = new Map();

  /** The user's active shop, or null. @param {string} userId */
  async function membership(userId) {
    const { rows } = await o.pool.query(
      `select m.org_id, m.role, o.name, o.timezone from public.org_members m
         join public.orgs o on o.id = m.org_id
        where m.user_id = $1 and m.is_active order by m.created_at, m.org_id limit 1`, [userId]);
    return rows[0] ?? null;
  }

  /**
   * Bearer auth of the desktop endpoints: a valid token of an open session.
   * @param {import('node:http').IncomingMessage} req
   */
  async function tokenUser(req) {
    const r = await o.auth.userOfToken(bearer(req));
    if (r.kind !== 'ok') throw new HttpError(401, 'unauthorized');
    return r;
  }

  /** @param {import('node:http').IncomingMessage} req */
  function cookieSession(req) {
    const raw = String(req.headers.cookie ?? '');
    for (const part of raw.split(';')) {
      const [k, v] = part.trim().split('=');
      if (k === COOKIE && v) {
        const s = sessions.get(v);
        if (s && s.expires > Date.now()) return s;
      }
    }
    return null;
  }

  /** @param {import('node:http').IncomingMessage} req */
  function sameOrigin(req) {
    const origin = req.headers.origin;
    return typeof origin === 'string' && o.origins().includes(origin);
  }

  /** @param {import('node:http').IncomingMessage} req @param {URL} url @returns {Promise<import('./http.mjs').Reply>} */
  async function handle(req, url) {
    const p = url.pathname;
    const m = req.method ?? 'GET';

    const release = o.releases?.handle(m, p);
    if (release) return release;

    if (p === '/api/auth/phone-login' && m === 'POST') {
      let body;
      try {
        body = await readJsonObject(req);
      } catch {
        return json(400, { error: 'invalid-request', message: 'Send phone and password as JSON.' });
      }
      if (typeof body.phone !== 'string' || typeof body.password !== 'string' || !body.phone.trim() || !body.password) {
        return json(400, { error: 'invalid-request', message: 'Phone number and password are required.' });
      }
      const r = await o.auth.signInWithPassword({ phone: body.phone, password: body.password },
        req.socket.remoteAddress ?? '');
      if (r.kind === 'ok') return json(200, r.session);
      if (r.kind === 'rate_limited') return json(429, { error: 'rate-limited', message: 'Too many sign-in attempts.' });
      if (r.kind === 'bad_request') return json(400, { error: 'invalid-request', message: r.message });
      return json(401, { error: 'invalid-credentials', message: 'Wrong phone number or password.' });
    }

    if (p === '/api/desktop/nav' && m === 'GET') {
      const u = await tokenUser(req);
      const mem = await membership(u.claims.sub);
      if (!mem) return json(403, { error: 'no-membership' });
      return json(200, await navModelFor(o.pool, mem.org_id), { 'Cache-Control': 'no-store' });
    }

    if (p.startsWith('/api/desktop/logo/') && m === 'GET') {
      const u = await tokenUser(req);
      const id = p.slice('/api/desktop/logo/'.length);
      if (!UUID_RE.test(id)) return json(404, { error: 'not-found' });
      const { rows } = await o.pool.query(
        `select l.media_type, l.data from public.org_logos l
          where l.id = $1 and l.org_id in (select m.org_id from public.org_members m
                                            where m.user_id = $2 and m.is_active)`, [id, u.claims.sub]);
      if (!rows.length) return json(404, { error: 'not-found' });
      return {
        status: 200,
        headers: { 'Content-Type': rows[0].media_type, 'Cache-Control': 'private, max-age=300' },
        body: rows[0].data,
      };
    }

    if (p === '/api/desktop/bill-problem' && m === 'POST') {
      const u = await tokenUser(req);
      const mem = await membership(u.claims.sub);
      if (!mem) return json(403, { error: 'no-membership' });
      const b = await readJsonObject(req);
      const problem = checkReport(b);
      if (problem) return json(400, { error: 'invalid-report', message: problem });
      const { rows } = await o.pool.query(
        `insert into public.bill_problem_reports as r (org_id, user_id, client_uuid, provisional_no, error,
                attempts, total_minor, currency, app_version)
         values ($1, $2, $3, $4, $5, $6, $7, $8, $9)
         on conflict (org_id, client_uuid) do update
            set provisional_no = excluded.provisional_no, error = excluded.error, attempts = excluded.attempts,
                total_minor = excluded.total_minor, currency = excluded.currency,
                app_version = excluded.app_version, user_id = excluded.user_id,
                times_reported = r.times_reported + 1, last_reported_at = now()
         returning r.id, r.times_reported`,
        [mem.org_id, u.claims.sub, b.clientUuid, b.provisionalNo, b.error, b.attempts, b.totalMinor,
          b.currency, b.appVersion]);
      return json(200, { ok: true, id: Number(rows[0].id), timesReported: rows[0].times_reported });
    }

    if (p === '/api/desktop/session' && m === 'POST') {
      // only the site's own pages may start a cookie session
      if (!sameOrigin(req)) return json(403, { error: 'forbidden' });
      const b = await readJsonObject(req);
      const r = await o.auth.userOfToken(typeof b.access_token === 'string' ? b.access_token : null);
      if (r.kind !== 'ok') return json(401, { error: 'unauthorized' });
      const sid = crypto.randomBytes(24).toString('base64url');
      sessions.set(sid, { userId: r.claims.sub, expires: Date.now() + SESSION_MS });
      return {
        status: 204,
        headers: { 'Set-Cookie': `${COOKIE}=${sid}; Path=/; HttpOnly; Secure; SameSite=Lax; Max-Age=${SESSION_MS / 1000}` },
      };
    }

    if (p === '/api/desktop/sign-out' && m === 'POST') {
      if (!sameOrigin(req)) return json(403, { error: 'forbidden' });
      const s = cookieSession(req);
      if (s) for (const [k, v] of sessions) if (v === s) sessions.delete(k);
      return { status: 204, headers: { 'Set-Cookie': `${COOKIE}=; Path=/; HttpOnly; Secure; SameSite=Lax; Max-Age=0` } };
    }

    if (m === 'GET' && p.startsWith('/assets/')) {
      const name = p.slice('/assets/'.length);
      const type = ASSETS[name];
      if (!type) return json(404, { error: 'not-found' });
      return { status: 200, headers: { 'Content-Type': type, 'Cache-Control': 'no-cache' },
        body: fs.readFileSync(path.join(ASSET_DIR, name)) };
    }

    if (m === 'GET' && p === '/en/desktop-bridge') return htmlReply(200, bridgePage());
    if (m === 'GET' && p === '/en/login') return htmlReply(200, loginPage());
    if (m === 'GET' && (p === '/' || p === '/en' || p === '/en/')) return redirect('/en/dashboard');
    if (m === 'GET' && p === '/favicon.ico') return { status: 204 };

    if (m === 'GET' && (p === '/en/dashboard' || p.startsWith('/en/dashboard/'))) {
      const view = p === '/en/dashboard' ? '' : p.slice('/en/dashboard/'.length).replace(/\/$/, '');
      if (!SECTION_PATH_RE.test(view)) return htmlReply(404, messagePage('No such page.'));
      const s = cookieSession(req);
      if (!s) return redirect(`/en/login?next=${encodeURIComponent(p + url.search)}`);
      const r = await o.pool.query(
        `select json_build_object('email', coalesce(u.email, ''), 'phone', coalesce(u.phone, '')) as u
           from auth.users u where u.id = $1`, [s.userId]);
      const mem = await membership(s.userId);
      if (!r.rows.length || !mem) return htmlReply(403, messagePage('This login is no longer part of a shop.'));
      /** @type {import('./pages.mjs').PageContext} */
      const ctx = { pool: o.pool, orgId: mem.org_id, orgName: mem.name, timezone: mem.timezone,
        role: mem.role, user: r.rows[0].u };
      if (view === 'reports/print') return htmlReply(200, await printableReport(ctx));
      const section = await renderSection(ctx, view, url.searchParams);
      if (req.headers['x-orvani-partial'] === '1') {
        return json(200, section, { 'Cache-Control': 'no-store', Vary: 'X-Orvani-Partial' });
      }
      return htmlReply(200, dashboardPage(ctx, section));
    }

    return json(404, { error: 'not-found' });
  }

  /** @type {import('node:http').RequestListener} */
  const listener = (req, res) => {
    serveWithFaults(req, res, {
      faults: o.faults,
      cors: o.cors,
      handle,
      errorBody: (status, message) => ({ error: status === 401 ? 'unauthorized' : 'error', message }),
      log: o.log,
    });
  };
  return {
    sessions,
    /** A new server sharing this site's state (one per listening address). */
    createServer: () => https.createServer({ key: o.keyPem, cert: o.certPem }, listener),
  };
}

/** @param {Record<string, any>} b @returns {string|null} what is wrong with a report */
function checkReport(b) {
  const text = (/** @type {unknown} */ v, /** @type {number} */ max) => typeof v === 'string' && v.length <= max;
  const int = (/** @type {unknown} */ v) => Number.isSafeInteger(v);
  if (typeof b.clientUuid !== 'string' || !UUID_RE.test(b.clientUuid)) return 'clientUuid must be a UUID';
  if (!text(b.provisionalNo, 40)) return 'provisionalNo must be text of at most 40 characters';
  if (!text(b.error, 4000)) return 'error must be text of at most 4000 characters';
  if (!int(b.attempts) || b.attempts < 0) return 'attempts must be a whole number';
  if (!int(b.totalMinor)) return 'totalMinor must be a whole number of minor units';
  if (!text(b.currency, 8)) return 'currency must be a currency code';
  if (!text(b.appVersion, 64)) return 'appVersion must be text of at most 64 characters';
  return null;
}
