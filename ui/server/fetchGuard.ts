// The one fetch every request of the server clients goes through.

import type { FetchLike } from '../host';
import { jwtSubject } from './jwt';
import type { ServerSettings } from './config';


export const MEMBERSHIP_NEEDS_USER = "the membership read needs the signed-in user's token";

// 5xx answers the auth library already treats as "server unreachable".
const LIBRARY_TRANSIENT = (status: number) => (status >= 500 && status <= 504) || (status >= 520 && status <= 530);

function requestUrl(input: RequestInfo | URL): string {
  if (typeof input === 'string') return input;
  if (input instanceof URL) return input.href;
  return input.url;
}

function bearerOf(input: RequestInfo | URL, init?: RequestInit): string | null {
  const source = init?.headers ?? (typeof input === 'object' && 'headers' in input ? input.headers : undefined);
  const value = new Headers(source).get('Authorization');
  return value !== null && value.startsWith('Bearer ') ? value.slice('Bearer '.length) : null;
}

/**
 * Wraps a fetch for a client of the hosted project:
 * - Without a session, supabase-js sends data requests with the anonymous key, and
 *   row-level security then hides every membership row. A membership read sent that way
 *   would look like a lost membership and sign the user out, so it is refused before it
 *   leaves: the caller sees a failed request (status 0), never "no row".
 * - The auth library drops a session on a refused refresh but keeps it on the server
 *   errors it knows; any other 5xx from the auth API is passed on as a failed send so
 *   that a server fault never signs the cashier out.
 */
export function guardedFetch(base: FetchLike, settings: ServerSettings): FetchLike {
  const root = settings.url.endsWith('/') ? settings.url : `${settings.url}/`;
  const members = new URL('rest/v1/org_members', root).href;
  const authApi = new URL('auth/v1/', root).href;
  return async (input, init) => {
    const url = requestUrl(input);
    if (url === members || url.startsWith(`${members}?`)) {
      const token = bearerOf(input, init);
      if (token === null || token === settings.anonKey || jwtSubject(token) === null) {
        throw new Error(MEMBERSHIP_NEEDS_USER);
      }
    }
    const response = await base(input, init);
    if (url.startsWith(authApi) && response.status >= 500 && response.status <= 599 && !LIBRARY_TRANSIENT(response.status)) {
      await response.body?.cancel().catch(() => undefined);
      throw new TypeError(`auth server error ${response.status}`);
    }
    return response;
  };
}
