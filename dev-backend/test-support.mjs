// Shared by the dev backend's own tests: clients as the counter configures them.
import crypto from 'node:crypto';
import https from 'node:https';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';

/**
 * A data/auth client like the counter's ephemeral one; with a token it sends that
 * token as bearer on every request.
 * @param {{ apiUrl: string, anonKey: string }} b
 * @param {string} [token]
 */
export function client(b, token) {
  return createClient(b.apiUrl, b.anonKey, {
    auth: {
      persistSession: false, autoRefreshToken: false, detectSessionInUrl: false,
      storageKey: `test-${crypto.randomUUID()}`,
    },
    db: { retry: false },
    // @ts-ignore ws stands in for the WebSocket that Node 20 lacks
    realtime: { transport: WebSocket },
    global: token ? { headers: { Authorization: `Bearer ${token}` } } : undefined,
  });
}

/**
 * Signs in by email and returns a client that carries the session's token.
 * @param {{ apiUrl: string, anonKey: string }} b
 * @param {string} email
 * @param {string} password
 */
export async function signedIn(b, email, password) {
  const c = client(b);
  const { data, error } = await c.auth.signInWithPassword({ email, password });
  if (error || !data.session) throw new Error(`sign-in failed: ${error?.message}`);
  return { session: data.session, db: client(b, data.session.access_token) };
}

/**
 * @typedef {{ status: number, headers: import('node:http').IncomingHttpHeaders, body: Buffer,
 *   text: string, json: () => any }} HttpAnswer
 */

/**
 * An HTTPS request to the back office that trusts only the backend's own CA.
 * @param {{ backOfficeUrl: string, caCertPem: string }} b
 * @param {string} path
 * @param {{ method?: string, headers?: Record<string, string>, body?: unknown, host?: string }} [o]
 * @returns {Promise<HttpAnswer>}
 */
export function bo(b, path, o = {}) {
  const base = new URL(b.backOfficeUrl);
  const body = o.body === undefined ? undefined
    : typeof o.body === 'string' ? o.body : JSON.stringify(o.body);
  return new Promise((resolve, reject) => {
    const req = https.request({
      host: o.host ?? base.hostname,
      servername: o.host && /^[\d.]+$/.test(o.host) ? undefined : base.hostname,
      port: base.port,
      path,
      method: o.method ?? 'GET',
      ca: b.caCertPem,
      headers: {
        ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}),
        ...o.headers,
      },
    }, (res) => {
      /** @type {Buffer[]} */
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const buf = Buffer.concat(chunks);
        const text = buf.toString('utf8');
        resolve({ status: res.statusCode ?? 0, headers: res.headers, body: buf, text, json: () => JSON.parse(text) });
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

/**
 * A plain fetch to the API origin with the anon key.
 * @param {{ apiUrl: string, anonKey: string }} b
 * @param {string} path
 * @param {RequestInit & { token?: string }} [o]
 */
export function api(b, path, o = {}) {
  const { token, headers, ...rest } = o;
  return fetch(`${b.apiUrl}${path}`, {
    ...rest,
    headers: {
      apikey: b.anonKey,
      Authorization: `Bearer ${token ?? b.anonKey}`,
      ...(rest.body ? { 'Content-Type': 'application/json' } : {}),
      ...headers,
    },
  });
}

/** Arguments of ingest_offline_bill as the counter builds them. */
export function ingestArgs(/** @type {Record<string, any>} */ o) {
  const lines = o.lines.map((/** @type {any} */ l) => ({
    product_id: l.product_id, batch_id: l.batch_id, product_name: l.product_name, qty: l.qty,
    unit_price_minor: l.unit_price_minor, line_total_minor: l.line_total_minor ?? l.qty * l.unit_price_minor,
  }));
  const subtotal = lines.reduce((/** @type {number} */ s, /** @type {any} */ l) => s + l.line_total_minor, 0);
  /** @type {Record<string, unknown>} */
  const a = {
    p_org_id: o.orgId,
    p_client_uuid: o.clientUuid ?? crypto.randomUUID(),
    p_lines: lines,
    p_discount_minor: o.discount ?? 0,
    p_method: o.method ?? 'cash',
    p_paid_minor: o.paid ?? subtotal - (o.discount ?? 0),
    p_party_id: o.partyId ?? null,
    p_created_at: o.createdAt ?? new Date().toISOString(),
    p_provisional_no: o.provisionalNo ?? 'P-1',
  };
  if (o.billingName) a.p_billing_name = o.billingName;
  if (o.notes) a.p_notes = o.notes;
  if (o.cashGiven !== undefined) a.p_cash_given_minor = o.cashGiven;
  return a;
}
