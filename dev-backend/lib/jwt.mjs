// HS256 tokens: the anon key, access tokens, and their verification.
import crypto from 'node:crypto';

const HEADER = { alg: 'HS256', typ: 'JWT' };

/** @param {Buffer|string} b */
const b64url = (b) => Buffer.from(b).toString('base64url');

/**
 * @param {Record<string, unknown>} payload
 * @param {string} secret
 */
export function signJwt(payload, secret) {
  const head = b64url(JSON.stringify(HEADER));
  const body = b64url(JSON.stringify(payload));
  const sig = crypto.createHmac('sha256', secret).update(`${head}.${body}`).digest('base64url');
  return `${head}.${body}.${sig}`;
}

/**
 * Checks signature, algorithm and expiry.
 * @param {string} token
 * @param {string} secret
 * @param {number} [nowSeconds]
 * @returns {{ ok: true, claims: Record<string, any> } | { ok: false, reason: string }}
 */
export function verifyJwt(token, secret, nowSeconds = Math.floor(Date.now() / 1000)) {
  if (typeof token !== 'string') return { ok: false, reason: 'missing token' };
  const parts = token.split('.');
  if (parts.length !== 3) return { ok: false, reason: 'malformed token' };
  let header, claims;
  try {
    header = JSON.parse(Buffer.from(parts[0], 'base64url').toString('utf8'));
    claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
  } catch {
    return { ok: false, reason: 'malformed token' };
  }
  if (!header || header.alg !== 'HS256') return { ok: false, reason: 'unsupported algorithm' };
  const expected = crypto.createHmac('sha256', secret).update(`${parts[0]}.${parts[1]}`).digest();
  const given = Buffer.from(parts[2], 'base64url');
  if (given.length !== expected.length || !crypto.timingSafeEqual(given, expected)) {
    return { ok: false, reason: 'bad signature' };
  }
  if (!claims || typeof claims !== 'object') return { ok: false, reason: 'malformed token' };
  if (typeof claims.exp !== 'number' || claims.exp <= nowSeconds) return { ok: false, reason: 'token is expired' };
  if (typeof claims.nbf === 'number' && claims.nbf > nowSeconds + 5) return { ok: false, reason: 'token not yet valid' };
  return { ok: true, claims };
}

/**
 * The project's public key: exactly 208 characters (sections of 36, 127 and 43).
 * Derived from the secret, so a fixed secret gives a fixed key for builds.
 * @param {string} secret
 */
export function makeAnonKey(secret) {
  const digest = crypto.createHmac('sha256', secret).update('anon-key-ref').digest();
  const ref = Array.from(digest.subarray(0, 20), (b) => String.fromCharCode(97 + (b % 26))).join('');
  const iat = 1735689600; // 2025-01-01
  const exp = 2051222400; // 2035-01-01
  return signJwt({ iss: 'supabase', ref, role: 'anon', iat, exp }, secret);
}

/** A random secret of 48 URL-safe characters. */
export function randomSecret() {
  return crypto.randomBytes(36).toString('base64url');
}
