// Fault injection: the next N requests whose path starts with a prefix get a chosen
// status, a delay, or a dropped connection.

/**
 * @typedef {object} FaultRule
 * @property {string} path path prefix, e.g. '/rest/v1/rpc/ingest_offline_bill'
 * @property {string} [method] only this method (preflights never match unless 'OPTIONS')
 * @property {number} [times] how many matching requests it applies to (default 1)
 * @property {number} [status] answer with this status instead of the real answer
 * @property {unknown} [body] body of that answer (an object is sent as JSON)
 * @property {number} [delayMs] wait this long before handling the request
 * @property {'before'|'after'} [drop] close the connection without an answer, before
 *   the request is handled, or after it was handled (the server has committed)
 * @property {boolean} [malformed] handle the request, then answer with its status and a
 *   body cut short, so it is not JSON
 * @property {string} [dropField] handle the request, then answer without this member of
 *   the JSON answer (of the object, or of each object of an array)
 */

/** @typedef {Required<Pick<FaultRule,'path'|'times'>> & Omit<FaultRule,'path'|'times'> & { id: number }} ActiveFault */

/** @param {unknown} rule @returns {FaultRule} */
export function validateFault(rule) {
  if (!rule || typeof rule !== 'object') throw new TypeError('fault rule must be an object');
  const r = /** @type {Record<string, any>} */ (rule);
  if (typeof r.path !== 'string' || !r.path.startsWith('/')) throw new TypeError('fault path must start with "/"');
  if (r.method !== undefined && (typeof r.method !== 'string' || !/^[A-Za-z]{3,7}$/.test(r.method))) {
    throw new TypeError('fault method must be an HTTP method');
  }
  if (r.times !== undefined && !(Number.isInteger(r.times) && r.times >= 1)) throw new TypeError('fault times must be a whole number ≥ 1');
  if (r.status !== undefined && !(Number.isInteger(r.status) && r.status >= 100 && r.status <= 599)) {
    throw new TypeError('fault status must be an HTTP status');
  }
  if (r.delayMs !== undefined && !(Number.isFinite(r.delayMs) && r.delayMs >= 0 && r.delayMs <= 120000)) {
    throw new TypeError('fault delayMs must be 0..120000');
  }
  if (r.drop !== undefined && r.drop !== 'before' && r.drop !== 'after') throw new TypeError("fault drop must be 'before' or 'after'");
  if (r.malformed !== undefined && typeof r.malformed !== 'boolean') throw new TypeError('fault malformed must be true or false');
  if (r.dropField !== undefined && (typeof r.dropField !== 'string' || r.dropField === '')) {
    throw new TypeError('fault dropField must be a member name');
  }
  if (r.status === undefined && r.delayMs === undefined && r.drop === undefined && !r.malformed && r.dropField === undefined) {
    throw new TypeError('fault needs status, delayMs, drop, malformed or dropField');
  }
  return {
    path: r.path,
    method: r.method?.toUpperCase(),
    times: r.times ?? 1,
    status: r.status,
    body: r.body,
    delayMs: r.delayMs,
    drop: r.drop,
    malformed: r.malformed,
    dropField: r.dropField,
  };
}

export class FaultTable {
  constructor() {
    /** @type {ActiveFault[]} */
    this.rules = [];
    this.nextId = 1;
  }

  /** @param {unknown} rule @returns {number} id */
  add(rule) {
    const r = validateFault(rule);
    const id = this.nextId++;
    this.rules.push(/** @type {ActiveFault} */ ({ ...r, id }));
    return id;
  }

  clear() {
    this.rules = [];
  }

  list() {
    return this.rules.map((r) => ({ ...r }));
  }

  /**
   * Takes one use of the first rule that matches, oldest first.
   * @param {string} method
   * @param {string} pathname
   * @returns {ActiveFault|null}
   */
  take(method, pathname) {
    const m = method.toUpperCase();
    const i = this.rules.findIndex((r) =>
      pathname.startsWith(r.path) && (r.method ? r.method === m : m !== 'OPTIONS'));
    if (i < 0) return null;
    const r = this.rules[i];
    r.times -= 1;
    if (r.times <= 0) this.rules.splice(i, 1);
    return { ...r };
  }
}

/**
 * The answer a status fault gives.
 * @param {ActiveFault} f
 * @returns {import('./http.mjs').Reply}
 */
export function faultReply(f) {
  const status = /** @type {number} */ (f.status);
  if (typeof f.body === 'string' || Buffer.isBuffer(f.body)) {
    return { status, headers: { 'Content-Type': 'text/plain; charset=utf-8' }, body: f.body };
  }
  const body = f.body === undefined
    ? { code: 'DEV_FAULT', message: `injected fault ${status}`, details: null, hint: null }
    : f.body;
  return { status, headers: { 'Content-Type': 'application/json; charset=utf-8' }, body: JSON.stringify(body) };
}

/**
 * The real answer changed as a `malformed` or `dropField` fault asks; other answers pass.
 * @param {ActiveFault} f
 * @param {import('./http.mjs').Reply} reply
 * @returns {import('./http.mjs').Reply}
 */
export function alteredReply(f, reply) {
  if (!f.malformed && f.dropField === undefined) return reply;
  // The body changes length: the upstream's length header would no longer hold.
  const headers = Object.fromEntries(Object.entries(reply.headers ?? {}).filter(([k]) => k.toLowerCase() !== 'content-length'));
  reply = { ...reply, headers };
  if (f.malformed) {
    const text = reply.body === undefined ? '' : String(reply.body);
    // Half of the answer, and never a whole JSON value by chance.
    return { ...reply, body: `${text.slice(0, Math.floor(text.length / 2))}{"cut` };
  }
  if (f.dropField !== undefined && reply.body !== undefined) {
    let parsed;
    try {
      parsed = JSON.parse(String(reply.body));
    } catch {
      return reply;
    }
    const field = f.dropField;
    const strip = (/** @type {unknown} */ v) => {
      if (v && typeof v === 'object' && !Array.isArray(v)) delete (/** @type {Record<string, unknown>} */ (v))[field];
    };
    if (Array.isArray(parsed)) parsed.forEach(strip);
    else strip(parsed);
    return { ...reply, body: JSON.stringify(parsed) };
  }
  return reply;
}
