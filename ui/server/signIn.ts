// The two ways in (email password grant, phone sign-in on the back-office site) and
// the membership test made before a session is adopted. Every failure becomes one of
// the outcomes the sign-in screen has words for; nothing is thrown.

import { isAuthRetryableFetchError, type AuthError } from '@supabase/supabase-js';
import { backOfficeOrigin, type ServerSettings } from './config';
import { EphemeralClient, type ClientOptions } from './ephemeral';
import { pageFetch } from '../host';

export type SignInOutcome = 'success' | 'failed' | 'rateLimited' | 'networkFailed' | 'noShop';
export type SignInFailure = Exclude<SignInOutcome, 'success'>;
export type Membership = 'member' | 'none' | 'unknown';

export interface TokenPair {
  access_token: string;
  refresh_token: string;
}

/** An email address is anything with an "@" in it; everything else is a phone number. */
export function isEmailIdentifier(identifier: string): boolean {
  return identifier.includes('@');
}

// The same reading as the phone endpoint's statuses: unreachable or a server fault is a
// network problem, too many attempts is its own message, the rest is a refusal.
function authFailure(error: AuthError): SignInFailure {
  if (isAuthRetryableFetchError(error)) return 'networkFailed';
  if (error.status === 429) return 'rateLimited';
  return 'failed';
}

export async function passwordGrant(
  settings: ServerSettings,
  email: string,
  password: string,
  options: ClientOptions = {},
): Promise<TokenPair | SignInFailure> {
  const client = new EphemeralClient(settings, null, options);
  try {
    const { data, error } = await client.supabase.auth.signInWithPassword({ email, password });
    if (error) return authFailure(error);
    if (!data.session) return 'failed';
    return { access_token: data.session.access_token, refresh_token: data.session.refresh_token };
  } catch {
    return 'failed';
  } finally {
    await client.dispose().catch(() => undefined);
  }
}

function tokensOf(body: unknown): TokenPair | null {
  if (body === null || typeof body !== 'object') return null;
  const { access_token, refresh_token } = body as Record<string, unknown>;
  return typeof access_token === 'string' && typeof refresh_token === 'string' ? { access_token, refresh_token } : null;
}

export async function phoneLogin(
  settings: ServerSettings,
  phone: string,
  password: string,
  options: ClientOptions = {},
): Promise<TokenPair | SignInFailure> {
  const origin = backOfficeOrigin(settings);
  if (origin === null) return 'networkFailed';
  const send = options.fetch ?? pageFetch;
  let response: Response;
  try {
    response = await send(`${origin}/api/auth/phone-login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ phone, password }),
    });
  } catch {
    return 'networkFailed';
  }
  if (response.status === 400 || response.status === 401) return 'failed';
  if (response.status === 429) return 'rateLimited';
  if (!response.ok) return 'networkFailed';
  try {
    return tokensOf(JSON.parse(await response.text())) ?? 'networkFailed';
  } catch {
    return 'networkFailed';
  }
}

/** Whether the owner of a fresh token is an active member of a shop, read as that user. */
export async function checkMembership(
  settings: ServerSettings,
  accessToken: string,
  userId: string | null,
  options: ClientOptions = {},
): Promise<Membership> {
  if (userId === null) return 'unknown';
  const client = new EphemeralClient(settings, accessToken, options);
  try {
    const { data, error } = await client.supabase
      .from('org_members')
      .select('org_id')
      .eq('user_id', userId)
      .eq('is_active', true)
      .maybeSingle();
    if (error) return 'unknown';
    return data ? 'member' : 'none';
  } catch {
    return 'unknown';
  } finally {
    await client.dispose().catch(() => undefined);
  }
}
