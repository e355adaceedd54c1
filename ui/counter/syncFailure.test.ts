import { fill, messages } from '../text/messages';
import { syncFailureKind, syncFailureText } from './syncFailure';

const T = messages.counter;

test.each([
  // what the webview and the client library say when the server is out of reach
  ['TypeError: Load failed', 'unreachable'],
  ['Load failed', 'unreachable'],
  ['TypeError: Failed to fetch', 'unreachable'],
  ['FetchError: fetch failed', 'unreachable'],
  ['NetworkError when attempting to fetch resource.', 'unreachable'],
  ['Could not connect to the server.', 'unreachable'],
  ['The request timed out.', 'unreachable'],
  ['no-session', 'signedOut'],
  ['JWT expired', 'signedOut'],
  ['Invalid Refresh Token: Refresh Token Not Found', 'signedOut'],
  ['duplicate key value violates unique constraint "bills_pkey"', 'server'],
  ['Internal Server Error', 'server'],
  ['', 'server'],
] as const)('"%s" reads as %s', (error, kind) => {
  expect(syncFailureKind(error)).toBe(kind);
});

test.each([
  ['TypeError: Load failed', 2, fill(T.syncUnreachable, { n: 2 })],
  ['JWT expired', 0, fill(T.syncSignedOut, { n: 0 })],
  ['permission denied for table bills', 5, fill(T.syncServerError, { n: 5 })],
  ['TypeError: Load failed', -1, fill(T.syncUnreachable, { n: 0 })],
])('the banner for "%s" with %i waiting is in the shop’s words', (error, n, text) => {
  const shown = syncFailureText(error, n);
  expect(shown).toBe(text);
  // the developer's words never reach the cashier
  if (error !== '') expect(shown).not.toContain(error);
});

test('the unreachable banner reads as the shop says it', () => {
  expect(syncFailureText('TypeError: Load failed', 2)).toBe(
    "Can't reach the server — bills are saved here and upload later (2 waiting)",
  );
});
