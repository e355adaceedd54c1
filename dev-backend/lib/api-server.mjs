// The API origin (plain HTTP on loopback): /rest/v1 → PostgREST, /auth/v1 → the
// auth API, /__control → fault injection for tests in other processes.
import http from 'node:http';
import { API_VERSION } from './auth.mjs';
import { alteredReply, faultReply } from './faults.mjs';
import { HttpError, fromLoopback, json, readBody, readJsonObject, send } from './http.mjs';

const HOP_BY_HOP = new Set(['connection', 'keep-alive', 'proxy-authenticate', 'proxy-authorization',
  'te', 'trailer', 'transfer-encoding', 'upgrade', 'host', 'content-length']);

const sleep = (/** @type {number} */ ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Runs one request through the fault table, then `handle`, and sends the answer.
 * Shared by both servers.
 * @param {import('node:http').IncomingMessage} req
 * @param {import('node:http').ServerResponse} res
 * @param {{ faults: import('./faults.mjs').FaultTable, cors: import('./http.mjs').Cors,
 *   extraHeaders?: (path: string) => Record<string, string>,
 *   handle: (req: import('node:http').IncomingMessage, url: URL) => Promise<import('./http.mjs').Reply>,
 *   errorBody: (status: number, message: string, path: string) => unknown,
 *   noFaults?: (path: string) => boolean, log: (line: string) => void }} o
 */
export async function serveWithFaults(req, res, o) {
  const url = new URL(req.url ?? '/', 'http://x');
  const headers = { ...o.cors.headersFor(req), ...(o.extraHeaders?.(url.pathname) ?? {}) };
  const fault = o.noFaults?.(url.pathname) ? null : o.faults.take(req.method ?? 'GET', url.pathname);
  try {
    if (fault?.delayMs) await sleep(fault.delayMs);
    if (fault?.drop === 'before') {
      req.socket.destroy();
      return;
    }
    if (fault && fault.status !== undefined && fault.drop !== 'after') {
      send(faultReply(fault), res, headers);
      return;
    }
    let reply;
    if (req.method === 'OPTIONS' && !fault) reply = o.cors.preflight(req);
    else reply = await o.handle(req, url);
    if (fault?.drop === 'after') {
      // the work is done (and committed); the caller never learns the outcome
      if (reply.stream) await new Promise((r) => reply.stream?.on('end', r).on('error', r).resume());
      req.socket.destroy();
      return;
    }
    if (fault) reply = alteredReply(fault, await whole(fault, reply));
    send(reply, res, headers);
  } catch (e) {
    const status = e instanceof HttpError ? e.status : 500;
    const message = e instanceof HttpError ? e.message : 'internal error';
    if (!(e instanceof HttpError)) o.log(`${req.method} ${url.pathname}: ${/** @type {Error} */ (e).stack ?? e}`);
    if (res.headersSent) {
      res.destroy();
      return;
    }
    send(json(status, o.errorBody(status, message, url.pathname)), res, headers);
  }
}

/**
 * A fault that changes the answer needs all of it: a passed-on answer is read to its end.
 * @param {import('./faults.mjs').ActiveFault} fault
 * @param {import('./http.mjs').Reply} reply
 * @returns {Promise<import('./http.mjs').Reply>}
 */
async function whole(fault, reply) {
  const { stream, ...rest } = reply;
  if (!stream || (!fault.malformed && fault.dropField === undefined)) return reply;
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk);
  return { ...rest, body: Buffer.concat(chunks).toString('utf8') };
}

/**
 * @param {{ auth: import('./auth.mjs').AuthService, faults: import('./faults.mjs').FaultTable,
 *   cors: import('./http.mjs').Cors, anonKey: string, postgrestPort: number,
 *   limiter: import('./auth.mjs').RateLimiter, log: (line: string) => void }} o
 */
export function createApiServer(o) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 32 });

  /** @param {import('node:http').IncomingMessage} req @param {string} rawPath @returns {Promise<import('./http.mjs').Reply>} */
  async function proxy(req, rawPath) {
    const body = await readBody(req);
    /** @type {Record<string, string|string[]>} */
    const headers = {};
    for (const [k, v] of Object.entries(req.headers)) {
      if (v !== undefined && !HOP_BY_HOP.has(k)) headers[k] = v;
    }
    if (body.length) headers['content-length'] = String(body.length);
    return new Promise((resolve, reject) => {
      const up = http.request({
        host: '127.0.0.1', port: o.postgrestPort, method: req.method, path: rawPath, headers, agent,
      }, (r) => {
        /** @type {Record<string, string|string[]>} */
        const out = {};
        for (const [k, v] of Object.entries(r.headers)) {
          // CORS is ours to answer, for the allowed origins only
          if (v !== undefined && !HOP_BY_HOP.has(k) && !k.startsWith('access-control-')) out[k] = v;
        }
        if (r.headers['content-length'] !== undefined) out['content-length'] = r.headers['content-length'];
        // Passed on as it arrives: waiting for the whole body first cost a 1000-row page
        // about a third of its time.
        resolve({ status: r.statusCode ?? 502, headers: out, stream: r });
      });
      up.on('error', () => reject(new HttpError(502, 'data API unavailable')));
      up.end(body);
    });
  }

  /** @param {import('node:http').IncomingMessage} req @param {URL} url @returns {Promise<import('./http.mjs').Reply>} */
  async function control(req, url) {
    // Only local processes, and never a web page: a page's request carries Origin,
    // and a JSON body forces a preflight that we do not answer.
    if (!fromLoopback(req) || req.headers.origin !== undefined) return json(403, { message: 'forbidden' });
    if (req.method === 'POST' && !/^application\/json\b/i.test(String(req.headers['content-type'] ?? ''))) {
      return json(415, { message: 'send application/json' });
    }
    const p = url.pathname;
    if (p === '/__control/fault' && req.method === 'POST') {
      const rule = await readJsonObject(req);
      try {
        return json(200, { id: o.faults.add(rule) });
      } catch (e) {
        return json(400, { message: /** @type {Error} */ (e).message });
      }
    }
    if (p === '/__control/clear' && req.method === 'POST') {
      o.faults.clear();
      return { status: 204 };
    }
    if (p === '/__control/faults' && req.method === 'GET') return json(200, o.faults.list());
    if (p === '/__control/rate-limit' && req.method === 'POST') {
      const b = await readJsonObject(req);
      try {
        o.limiter.configure({ max: b.max, windowMs: b.windowMs });
      } catch (e) {
        return json(400, { message: /** @type {Error} */ (e).message });
      }
      return { status: 204 };
    }
    return json(404, { message: 'no such control route' });
  }

  /** @param {import('node:http').IncomingMessage} req @param {URL} url @returns {Promise<import('./http.mjs').Reply>} */
  async function handle(req, url) {
    const p = url.pathname;
    if (p.startsWith('/__control/')) return control(req, url);
    const isRest = p === '/rest/v1' || p.startsWith('/rest/v1/');
    const isAuth = p.startsWith('/auth/v1/');
    if (!isRest && !isAuth) return json(404, { message: 'not found' });
    const key = req.headers.apikey;
    if (typeof key !== 'string' || key === '') return json(401, { message: 'No API key found in request' });
    if (key !== o.anonKey) return json(401, { message: 'Invalid API key' });
    if (isAuth) return o.auth.handle(req, p.slice('/auth/v1'.length), url.searchParams);
    // raw path and query, exactly as sent: the filters' percent-encoding must survive
    const raw = (req.url ?? '').slice('/rest/v1'.length);
    return proxy(req, raw.startsWith('/') ? raw : `/${raw}`);
  }

  const server = http.createServer((req, res) => {
    serveWithFaults(req, res, {
      faults: o.faults,
      cors: o.cors,
      extraHeaders: (p) => (p.startsWith('/auth/v1/') ? { 'X-Supabase-Api-Version': API_VERSION } : /** @type {Record<string, string>} */ ({})),
      handle,
      noFaults: (p) => p.startsWith('/__control/'),
      errorBody: (status, message, p) => (p.startsWith('/auth/v1/')
        ? { code: status === 400 ? 'validation_failed' : 'unexpected_failure', message }
        : { code: '', message, details: null, hint: null }),
      log: o.log,
    });
  });
  server.on('close', () => agent.destroy());
  return server;
}
