// What the cashier reads when a sync pass failed. The pass's own error ("TypeError: Load
// failed", "JWT expired") is for the log; the counter says what it means for the bills.
import { fill, messages } from '../text/messages';

export type SyncFailureKind = 'unreachable' | 'signedOut' | 'server';

const UNREACHABLE =
  /load failed|failed to fetch|fetch failed|networkerror|network error|could not connect|connection (refused|reset|closed)|econnrefused|enotfound|timed? ?out|offline/i;
const SIGNED_OUT = /^no-session$|jwt|refresh token|not authenticated|session (missing|expired|not found)/i;

export function syncFailureKind(error: string): SyncFailureKind {
  if (UNREACHABLE.test(error)) return 'unreachable';
  if (SIGNED_OUT.test(error)) return 'signedOut';
  return 'server';
}

/** The banner text for a failed pass, with the bills still waiting to upload. */
export function syncFailureText(error: string, pendingCount: number): string {
  const n = Math.max(0, pendingCount);
  switch (syncFailureKind(error)) {
    case 'unreachable':
      return fill(messages.counter.syncUnreachable, { n });
    case 'signedOut':
      return fill(messages.counter.syncSignedOut, { n });
    default:
      return fill(messages.counter.syncServerError, { n });
  }
}
