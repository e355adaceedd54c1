// The server link as the rest of the interface uses it: one ServerClient made from the
// build settings on first use, and the operations of sign-in and the session.

import { buildSettings, isConfigured } from './config';
import { ServerClient, type Session, type SessionListener, type SignOutResult } from './client';
import type { SignInOutcome } from './signIn';

export { buildSettings, isConfigured, backOfficeOrigin, demoSignIn, type DemoSignIn, type ServerSettings } from './config';
export {
  ServerClient,
  dataError,
  type DataError,
  type MembershipRow,
  type ServerClientOptions,
  type Session,
  type SessionEvent,
  type SessionListener,
  type SignOutResult,
} from './client';
export { EphemeralClient, EPHEMERAL_STORAGE_KEY, type ClientOptions } from './ephemeral';
export { MEMBERSHIP_NEEDS_USER } from './fetchGuard';
export { jwtSubject, jwtClaims, isWellFormedJwt } from './jwt';
export { HostSessionStore, SESSION_KEY } from './sessionStore';
export { checkMembership, isEmailIdentifier, type Membership, type SignInFailure, type SignInOutcome } from './signIn';
export { markNoShopNotice, takeNoShopNotice, NO_SHOP_NOTICE_KEY } from './notice';
export { backOfficeStatus, type BackOfficeStatus } from './backOffice';

/** Whether this build carries its server settings (an empty anonymous key: no). */
export const configured = isConfigured(buildSettings);

let shared: ServerClient | null = null;

/** The counter's client, made on first use; null in a build without server settings. */
export function serverClient(): ServerClient | null {
  if (!configured) return null;
  shared ??= new ServerClient(buildSettings);
  return shared;
}

export async function signIn(identifier: string, password: string): Promise<SignInOutcome> {
  const client = serverClient();
  return client ? client.signIn(identifier, password) : 'failed';
}

/** Takes a token pair as the session (see ServerClient.adoptSession). */
export async function adoptSession(accessToken: string, refreshToken: string): Promise<boolean> {
  const client = serverClient();
  return client ? client.adoptSession(accessToken, refreshToken) : false;
}

export async function signOutLocal(): Promise<SignOutResult> {
  const client = serverClient();
  return client ? client.signOutLocal() : 'signedOut';
}

/** The session deciding the first screen (see ServerClient.sessionAtStart). */
export async function sessionAtStart(online: boolean): Promise<Session | null> {
  return serverClient()?.sessionAtStart(online) ?? null;
}

export async function getSession(): Promise<Session | null> {
  return serverClient()?.getSession() ?? null;
}

export function onSessionChange(listener: SessionListener): () => void {
  return serverClient()?.onSessionChange(listener) ?? (() => undefined);
}
