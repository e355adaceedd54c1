// How the back-office site's desktop endpoints answer, reduced to what the counter acts on.

export type BackOfficeStatus = 'ok' | 'no-membership' | 'unknown';

export function backOfficeStatus(status: number, body?: unknown): BackOfficeStatus {
  if (status >= 200 && status <= 299) return 'ok';
  if (
    status === 403 &&
    body !== null &&
    typeof body === 'object' &&
    (body as { error?: unknown }).error === 'no-membership'
  ) {
    return 'no-membership';
  }
  return 'unknown';
}
