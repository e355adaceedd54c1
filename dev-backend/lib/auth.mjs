// The auth API: password sign-in (email or phone), single-use rotating refresh
// tokens, the user of a token, and sign-out. Sessions and token hashes live in the
// `auth` schema; access tokens are HS256 JWTs the data API verifies with the same
// secret.
import crypto from 'node:crypto';
import { HttpError, bearer, json, readJsonObject } from './http.mjs';
import { signJwt, verifyJwt } from './jwt.mjs';

export const API_VERSION = '2024-01-01';
const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/**
 * Normalises a phone number as people type it in Pakistan to E.164:
 * "0300 1234567", "0300-1234567", "923001234567", "+92 300 1234567" → "+923001234567".
 * @param {unknown} input
 * @returns {string|null}
 */
export function normalisePhone(input) {
  if (typeof input !== 'string') return null;
  let s = input.trim().replace(/[\s\-().]/g, '');
  if (s.startsWith('00')) s = `+${s.slice(2)}`;
  if (/^03\d{9}$/.test(s)) s = `+92${s.slice(1)}`;
  else if (/^3\d{9}$/.test(s)) s = `+92${s}`;
  else if (/^92\d{10}$/.test(s)) s = `+${s}`;
  return /^\+\d{8,15}$/.test(s) ? s : null;
}

/** Sign-in attempts per client address in a fixed window. */
export class RateLimiter {
  /** @param {{ max: number, windowMs: number }} o */
  constructor(o) {
    this.max = 0;
    this.windowMs = 0;
    /** @type {Map<string, { start: number, count: number }>} */
    this.hits = new Map();
    this.configure(o);
  }

  /** Sets new limits and forgets all counts. @param {{ max: number, windowMs: number }} o */
  configure(o) {
    if (!(Number.isInteger(o.max) && o.max >= 1)) throw new TypeError('rate limit max must be a whole number ≥ 1');
    if (!(Number.isFinite(o.windowMs) && o.windowMs >= 1)) throw new TypeError('rate limit windowMs must be ≥ 1');
    this.max = o.max;
    this.windowMs = o.windowMs;
    this.hits = new Map();
  }

  /** Counts one attempt; false when the address is over its limit. @param {string} key */
  hit(key, now = Date.now()) {
    let e = this.hits.get(key);
    if (!e || now - e.start >= this.windowMs) {
      e = { start: now, count: 0 };
      this.hits.set(key, e);
    }
    e.count += 1;
    return e.count <= this.max;
  }
}

const sha256 = (/** @type {string} */ s) => crypto.createHash('sha256').update(s).digest('hex');
const newRefreshToken = () => crypto.randomBytes(24).toString('base64url');

/** @param {number} status @param {string} code @param {string} message */
const authError = (status, code, message) => json(status, { code, message });

const USER_JSON = `json_build_object(
  'id', u.id, 'aud', 'authenticated', 'role', 'authenticated',
  'email', coalesce(u.email, ''), 'phone', coalesce(u.phone, ''),
  'email_confirmed_at', case when u.email is not null then u.created_at end,
  'phone_confirmed_at', case when u.phone is not null then u.created_at end,
  'confirmed_at', u.created_at, 'last_sign_in_at', u.last_sign_in_at,
  'app_metadata', json_build_object(
     'provider', case when u.email is not null then 'email' else 'phone' end,
     'providers', case when u.email is not null then json_build_array('email') else json_build_array('phone') end),
  'user_metadata', u.user_metadata, 'identities', json_build_array(),
  'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', false)`;

/**
 * @typedef {{ access_token: string, token_type: 'bearer', expires_in: number, expires_at: number,
 *   refresh_token: string, user: Record<string, any> }} Session
 * @typedef {{ kind: 'ok', session: Session } | { kind: 'invalid' } | { kind: 'rate_limited' }
 *   | { kind: 'bad_request', message: string }} SignInResult
 */

export class AuthService {
  /**
   * @param {{ pool: import('pg').Pool, jwtSecret: string, accessTokenSeconds: number,
   *   issuer: string, limiter: RateLimiter }} o
   */
  constructor(o) {
    this.pool = o.pool;
    this.secret = o.jwtSecret;
    this.accessTokenSeconds = o.accessTokenSeconds;
    this.issuer = o.issuer;
    this.limiter = o.limiter;
  }

  /**
   * Signs an access token. Tests use it directly for expired or foreign tokens.
   * @param {{ userId: string, sessionId?: string|null, email?: string|null, phone?: string|null,
   *   expiresInSeconds?: number }} o
   */
  mintAccessToken(o) {
    const iat = Math.floor(Date.now() / 1000);
    const exp = iat + (o.expiresInSeconds ?? this.accessTokenSeconds);
    const claims = {
      aud: 'authenticated', exp, iat, iss: this.issuer, sub: o.userId,
      email: o.email ?? '', phone: o.phone ?? '',
      app_metadata: { provider: o.email ? 'email' : 'phone' }, user_metadata: {},
      role: 'authenticated', aal: 'aal1', amr: [{ method: 'password', timestamp: iat }],
      session_id: o.sessionId ?? undefined, is_anonymous: false,
    };
    return { token: signJwt(claims, this.secret), exp };
  }

  /** Signature and expiry only. @param {string|null} token */
  verifyAccessToken(token) {
    if (!token) return { ok: /** @type {const} */ (false), reason: 'missing token' };
    return verifyJwt(token, this.secret);
  }

  /** @param {string} userId @param {string} sessionId @param {string} refreshToken @returns {Promise<Session>} */
  async #session(userId, sessionId, refreshToken) {
    const { rows } = await this.pool.query(`select ${USER_JSON} as user from auth.users u where u.id = $1`, [userId]);
    if (!rows.length) throw new HttpError(500, 'user vanished');
    const user = rows[0].user;
    const { token, exp } = this.mintAccessToken({
      userId, sessionId, email: user.email || null, phone: user.phone || null,
    });
    return {
      access_token: token, token_type: 'bearer', expires_in: this.accessTokenSeconds, expires_at: exp,
      refresh_token: refreshToken, user,
    };
  }

  /**
   * Password grant by email or phone. Every attempt counts against the address.
   * @param {{ email?: unknown, phone?: unknown, password?: unknown }} creds
   * @param {string} clientAddress
   * @returns {Promise<SignInResult>}
   */
  async signInWithPassword(creds, clientAddress) {
    if (!this.limiter.hit(clientAddress)) return { kind: 'rate_limited' };
    if (typeof creds.password !== 'string' || creds.password === '') {
      return { kind: 'bad_request', message: 'password required' };
    }
    let column, value;
    if (typeof creds.email === 'string' && creds.email.trim() !== '') {
      column = 'email';
      value = creds.email.trim().toLowerCase();
    } else if (typeof creds.phone === 'string' && creds.phone.trim() !== '') {
      column = 'phone';
      value = normalisePhone(creds.phone);
      if (!value) return { kind: 'invalid' };
    } else {
      return { kind: 'bad_request', message: 'email or phone required' };
    }
    // column is one of two constants above
    const { rows } = await this.pool.query(
      `select u.id, u.encrypted_password = extensions.crypt($2, u.encrypted_password) as ok
         from auth.users u where u.${column} = $1`, [value, creds.password]);
    if (!rows.length) {
      // an unknown account costs one bcrypt too, so timing does not tell accounts apart
      await this.pool.query(`select extensions.crypt($1, extensions.gen_salt('bf', 8))`, [creds.password]);
      return { kind: 'invalid' };
    }
    if (!rows[0].ok) return { kind: 'invalid' };
    const userId = rows[0].id;
    const sessionId = crypto.randomUUID();
    const refresh = newRefreshToken();
    await this.pool.query(
      `with s as (insert into auth.sessions (id, user_id) values ($1, $2) returning id),
            t as (insert into auth.refresh_tokens (token_hash, session_id, user_id)
                  select $3, s.id, $2 from s returning 1)
       update auth.users set last_sign_in_at = now() where id = $2 and exists (select 1 from t)`,
      [sessionId, userId, sha256(refresh)]);
    return { kind: 'ok', session: await this.#session(userId, sessionId, refresh) };
  }

  /**
   * Refresh grant: the token is spent whether or not the caller receives the answer.
   * @param {unknown} refreshToken
   */
  async refresh(refreshToken) {
    if (typeof refreshToken !== 'string' || refreshToken === '') {
      return authError(400, 'validation_failed', 'refresh_token required');
    }
    const oldHash = sha256(refreshToken);
    const next = newRefreshToken();
    const { rows } = await this.pool.query(
      `with used as (
         update auth.refresh_tokens t set used_at = now()
           from auth.sessions s
          where t.token_hash = $1 and t.used_at is null and s.id = t.session_id and s.revoked_at is null
          returning t.session_id, t.user_id),
       ins as (
         insert into auth.refresh_tokens (token_hash, session_id, user_id, parent_hash)
         select $2, used.session_id, used.user_id, $1 from used
         returning session_id, user_id),
       ses as (update auth.sessions set refreshed_at = now() where id in (select session_id from used))
       select session_id, user_id from ins`, [oldHash, sha256(next)]);
    if (!rows.length) {
      const { rows: known } = await this.pool.query(
        `select t.used_at is not null as used, s.revoked_at is not null as revoked
           from auth.refresh_tokens t join auth.sessions s on s.id = t.session_id
          where t.token_hash = $1`, [oldHash]);
      if (known.length && known[0].used && !known[0].revoked) {
        return authError(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
      }
      return authError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
    }
    return json(200, await this.#session(rows[0].user_id, rows[0].session_id, next));
  }

  /**
   * The user of an access token whose session is still open (a token without a
   * session id needs only an existing user).
   * @param {string|null} token
   * @returns {Promise<{ kind: 'ok', user: Record<string, any>, claims: Record<string, any> }
   *   | { kind: 'no_token' } | { kind: 'bad_jwt', reason: string } | { kind: 'session_not_found' }>}
   */
  async userOfToken(token) {
    if (!token) return { kind: 'no_token' };
    const v = this.verifyAccessToken(token);
    if (!v.ok) return { kind: 'bad_jwt', reason: v.reason };
    const c = v.claims;
    if (typeof c.sub !== 'string' || !UUID_RE.test(c.sub)) return { kind: 'bad_jwt', reason: 'missing sub claim' };
    if (c.session_id === undefined) {
      // a token made without a session (by tests or tools): only the user must exist
      const { rows } = await this.pool.query(`select ${USER_JSON} as user from auth.users u where u.id = $1`, [c.sub]);
      if (!rows.length) return { kind: 'bad_jwt', reason: 'user not found' };
      return { kind: 'ok', user: rows[0].user, claims: c };
    }
    if (typeof c.session_id !== 'string' || !UUID_RE.test(c.session_id)) return { kind: 'session_not_found' };
    const { rows } = await this.pool.query(
      `select ${USER_JSON} as user from auth.users u
         join auth.sessions s on s.user_id = u.id
        where u.id = $1 and s.id = $2 and s.revoked_at is null`, [c.sub, c.session_id]);
    if (!rows.length) return { kind: 'session_not_found' };
    return { kind: 'ok', user: rows[0].user, claims: c };
  }

  /** @param {Awaited<ReturnType<AuthService['userOfToken']>>} r */
  static tokenFailure(r) {
    if (r.kind === 'no_token') return authError(401, 'no_authorization', 'This endpoint requires a Bearer token');
    if (r.kind === 'bad_jwt') return authError(403, 'bad_jwt', `invalid JWT: ${r.reason}`);
    return authError(403, 'session_not_found', 'Session from session_id claim in JWT does not exist');
  }

  /**
   * Routes /auth/v1/<sub>.
   * @param {import('node:http').IncomingMessage} req
   * @param {string} sub path below /auth/v1
   * @param {URLSearchParams} query
   * @returns {Promise<import('./http.mjs').Reply>}
   */
  async handle(req, sub, query) {
    const method = req.method ?? 'GET';
    if (sub === '/token' && method === 'POST') {
      const grant = query.get('grant_type');
      const body = await readJsonObject(req);
      if (grant === 'password') {
        const r = await this.signInWithPassword(body, req.socket.remoteAddress ?? '');
        if (r.kind === 'ok') return json(200, r.session);
        if (r.kind === 'rate_limited') return authError(429, 'over_request_rate_limit', 'Request rate limit reached');
        if (r.kind === 'bad_request') return authError(400, 'validation_failed', r.message);
        return authError(400, 'invalid_credentials', 'Invalid login credentials');
      }
      if (grant === 'refresh_token') return this.refresh(body.refresh_token);
      return authError(400, 'unsupported_grant_type', 'unsupported grant_type');
    }
    if (sub === '/user' && method === 'GET') {
      const r = await this.userOfToken(bearer(req));
      return r.kind === 'ok' ? json(200, r.user) : AuthService.tokenFailure(r);
    }
    if (sub === '/logout' && method === 'POST') {
      const scope = query.get('scope') ?? 'global';
      if (!['local', 'global', 'others'].includes(scope)) return authError(400, 'validation_failed', 'unknown scope');
      const r = await this.userOfToken(bearer(req));
      // signing out of a session that is already gone is done
      if (r.kind === 'session_not_found') return { status: 204 };
      if (r.kind !== 'ok') return AuthService.tokenFailure(r);
      const sid = r.claims.session_id;
      if (sid === undefined) return { status: 204 };
      const sql = {
        local: 'update auth.sessions set revoked_at = now() where id = $2 and user_id = $1',
        global: 'update auth.sessions set revoked_at = now() where user_id = $1 and revoked_at is null and $2::uuid is not null',
        others: 'update auth.sessions set revoked_at = now() where user_id = $1 and id <> $2 and revoked_at is null',
      }[scope];
      await this.pool.query(/** @type {string} */ (sql), [r.claims.sub, sid]);
      return { status: 204 };
    }
    if (sub === '/health' && method === 'GET') {
      return json(200, { name: 'orvani-dev-auth', version: '1', description: 'local stand-in auth API' });
    }
    if (sub === '/settings' && method === 'GET') {
      return json(200, { external: { email: true, phone: true }, disable_signup: true, mailer_autoconfirm: true });
    }
    return authError(404, 'not_found', 'no such auth endpoint');
  }
}
