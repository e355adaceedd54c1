// Reading a token's claims without verifying it: the server verifies every token it
// receives, the counter only needs to know whose token it holds and when it expires.

const SECTION = /^[A-Za-z0-9_-]+$/;

function decodeSection(section: string): unknown {
  let b64 = section.replace(/-/g, '+').replace(/_/g, '/');
  while (b64.length % 4 !== 0) b64 += '=';
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
}

/** The claims object of a token (the text between its first and second "."), or null. */
export function jwtClaims(token: string): Record<string, unknown> | null {
  const first = token.indexOf('.');
  const second = first < 0 ? -1 : token.indexOf('.', first + 1);
  if (second < 0) return null;
  try {
    const claims = decodeSection(token.slice(first + 1, second));
    return claims !== null && typeof claims === 'object' && !Array.isArray(claims)
      ? (claims as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

/** The user id (`sub`) of an access token, or null when it has none or cannot be read. */
export function jwtSubject(token: string): string | null {
  const sub = jwtClaims(token)?.sub;
  return typeof sub === 'string' && sub !== '' ? sub : null;
}

/** Three base64url sections, the first two JSON objects: the least a token must be. */
export function isWellFormedJwt(token: string): boolean {
  const parts = token.split('.');
  if (parts.length !== 3 || !parts.every((p) => SECTION.test(p))) return false;
  try {
    const header = decodeSection(parts[0]);
    if (header === null || typeof header !== 'object' || Array.isArray(header)) return false;
  } catch {
    return false;
  }
  return jwtClaims(token) !== null;
}
