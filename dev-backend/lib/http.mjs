// Small HTTP helpers shared by the API server and the back office.

/**
 * A finished answer. Handlers return these instead of writing, so that a fault can
 * still throw the answer away after the work is done.
 * @typedef {{ status: number, headers?: Record<string, string|string[]>, body?: string|Buffer,
 *   stream?: import('node:stream').Readable }} Reply
 * `stream`, when set, is sent as it arrives instead of `body`.
 */

export class HttpError extends Error {
  /** @param {number} status @param {string} message */
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

/**
 * The body, or a 413 for one over `limit`. Past the limit the rest is read and dropped, so
 * the client, still sending, gets the answer rather than a reset; only a body far past
 * the limit is cut off.
 * @param {import('node:http').IncomingMessage} req
 * @param {number} [limit]
 * @returns {Promise<Buffer>}
 */
export function readBody(req, limit = 10 * 1024 * 1024) {
  const cutOff = 8 * limit;
  return new Promise((resolve, reject) => {
    /** @type {Buffer[]} */
    let chunks = [];
    let size = 0;
    const tooLarge = () => reject(new HttpError(413, 'request body too large'));
    req.on('data', (c) => {
      size += c.length;
      if (size <= limit) {
        chunks.push(c);
        return;
      }
      chunks = [];
      if (size > cutOff) req.destroy();
    });
    req.on('end', () => (size > limit ? tooLarge() : resolve(Buffer.concat(chunks))));
    // A destroyed request never ends; the promise must settle all the same (once settled,
    // a later reject is ignored).
    req.on('close', tooLarge);
    req.on('error', reject);
  });
}

/**
 * Parses a JSON object body; anything else is a 400.
 * @param {import('node:http').IncomingMessage} req
 * @returns {Promise<Record<string, any>>}
 */
export async function readJsonObject(req, limit = 256 * 1024) {
  const raw = await readBody(req, limit);
  let v;
  try {
    v = JSON.parse(raw.toString('utf8'));
  } catch {
    throw new HttpError(400, 'body is not JSON');
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) throw new HttpError(400, 'body is not a JSON object');
  return v;
}

/**
 * @param {number} status
 * @param {unknown} value
 * @param {Record<string, string>} [headers]
 * @returns {Reply}
 */
export function json(status, value, headers = {}) {
  return {
    status,
    headers: { 'Content-Type': 'application/json; charset=utf-8', ...headers },
    body: JSON.stringify(value),
  };
}

/** @param {Reply} reply @param {import('node:http').ServerResponse} res */
export function send(reply, res, extraHeaders = {}) {
  if (reply.stream) {
    res.writeHead(reply.status, { ...extraHeaders, ...reply.headers });
    reply.stream.on('error', () => res.destroy());
    reply.stream.pipe(res);
    return;
  }
  const body = reply.body ?? '';
  res.writeHead(reply.status, {
    ...extraHeaders,
    ...reply.headers,
    'Content-Length': Buffer.byteLength(body),
  });
  res.end(body);
}

const LOOPBACK = new Set(['127.0.0.1', '::1', '::ffff:127.0.0.1']);
/** @param {import('node:http').IncomingMessage} req */
export const fromLoopback = (req) => LOOPBACK.has(req.socket.remoteAddress ?? '');

/** Bearer token of the Authorization header, or null. */
export function bearer(/** @type {import('node:http').IncomingMessage} */ req) {
  const h = req.headers.authorization;
  if (typeof h !== 'string') return null;
  const m = /^Bearer\s+(\S+)\s*$/i.exec(h);
  return m ? m[1] : null;
}

/**
 * CORS for a fixed set of page origins. Preflights are answered for any path;
 * requested headers are echoed when they are plain header names.
 */
export class Cors {
  /** @param {Iterable<string>} origins */
  constructor(origins) {
    this.origins = new Set(origins);
  }

  /** @param {string} o */
  allow(o) {
    this.origins.add(o);
  }

  /**
   * Headers to add to an answer for this request.
   * @param {import('node:http').IncomingMessage} req
   * @returns {Record<string, string>}
   */
  headersFor(req) {
    const origin = req.headers.origin;
    if (typeof origin !== 'string' || !this.origins.has(origin)) return {};
    return {
      'Access-Control-Allow-Origin': origin,
      Vary: 'Origin',
      'Access-Control-Expose-Headers':
        'Content-Range, Range-Unit, Content-Location, Location, Preference-Applied, X-Supabase-Api-Version',
    };
  }

  /** @param {import('node:http').IncomingMessage} req @returns {import('./http.mjs').Reply} */
  preflight(req) {
    const base = this.headersFor(req);
    if (!base['Access-Control-Allow-Origin']) return { status: 204, headers: { Vary: 'Origin' } };
    const asked = String(req.headers['access-control-request-headers'] ?? '');
    const names = asked.split(',').map((s) => s.trim()).filter((s) => /^[A-Za-z0-9-]{1,64}$/.test(s));
    return {
      status: 204,
      headers: {
        ...base,
        'Access-Control-Allow-Methods': 'GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS',
        'Access-Control-Allow-Headers': names.length ? names.join(', ') : 'authorization, content-type, apikey',
        'Access-Control-Max-Age': '600',
      },
    };
  }
}
