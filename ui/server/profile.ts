// The shop as the counter shows it: the local `org` row with its sale bill format, and
// the shop logo that follows the back office's navigation model.
import type { FetchLike } from '../host';
import { parseBillFormat, type BillFormat } from '../receipt';
import { META, getMeta, setMeta, type StoreHandle } from '../store';
import { readShopRow, type ShopRow } from '../store/shop';
import { backOfficeOrigin } from './config';

export interface ShopProfile {
  name: string;
  currency: string;
  row: ShopRow;
  format: BillFormat;
}

/** The current shop's row read into a profile; null when no shop row is stored yet. */
export async function readShopProfile(db: StoreHandle): Promise<ShopProfile | null> {
  const row = await readShopRow(db);
  if (row === null) return null;
  return {
    name: row.name ?? '',
    currency: row.currency_code || 'PKR',
    row,
    format: parseBillFormat(row.sale_look, row.sale_show),
  };
}

/** The shop profile and the logo stored for the current shop. */
export async function loadShopProfile(db: StoreHandle): Promise<{ shop: ShopProfile | null; logo: string | null }> {
  const shop = await readShopProfile(db);
  const stored = readStoredLogo(await getMeta(META.navLogo), await getMeta(META.orgId));
  return { shop, logo: stored?.dataUrl ?? null };
}

export interface StoredLogo {
  id: string;
  dataUrl: string;
  orgId: string;
}

export function readStoredLogo(text: string | null | undefined, shopId: string | null | undefined): StoredLogo | null {
  if (text === null || text === undefined || text === '') return null;
  if (shopId === null || shopId === undefined || shopId === '') return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof v !== 'object' || v === null) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.id !== 'string' || typeof o.dataUrl !== 'string' || !o.dataUrl.startsWith('data:image/')) return null;
  if (o.orgId !== shopId) return null;
  return { id: o.id, dataUrl: o.dataUrl, orgId: shopId };
}

export type LogoAction = 'keep' | 'clear' | 'fetch';

/** What to do with the stored logo given the model's logo id (absent: the model says nothing). */
export function logoAction(stored: StoredLogo | null, logoId: string | null | undefined): LogoAction {
  if (logoId === undefined) return 'keep';
  if (logoId === null) return stored ? 'clear' : 'keep';
  if (stored && stored.id === logoId) return 'keep';
  return 'fetch';
}

export interface LogoFailure {
  id: string;
  at: number;
}

export const LOGO_RETRY_MS = 600_000;
export const LOGO_TIMEOUT_MS = 10_000;

export function mayRetryLogo(logoId: string, failure: LogoFailure | null, now: number): boolean {
  if (failure === null) return true;
  if (failure.id !== logoId) return true;
  return now - failure.at >= LOGO_RETRY_MS;
}


function base64(bytes: Uint8Array): string {
  let binary = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}

/** Downloads a logo as a data URL; null on any failure. */
export async function fetchLogo(
  accessToken: string,
  logoId: string,
  shopId: string,
  opts: { origin?: string | null; fetch?: FetchLike; timeoutMs?: number } = {},
): Promise<StoredLogo | null> {
  const origin = opts.origin === undefined ? backOfficeOrigin() : opts.origin;
  if (!origin) return null;
  const fetchFn = opts.fetch ?? ((i, init) => globalThis.fetch(i, init));
  try {
    const res = await fetchFn(`${origin}/api/desktop/logo/${encodeURIComponent(logoId)}`, {
      method: 'GET',
      headers: { Authorization: `Bearer ${accessToken}` },
      credentials: 'omit',
      signal: AbortSignal.timeout(opts.timeoutMs ?? LOGO_TIMEOUT_MS),
    });
    if (res.status < 200 || res.status > 299) {
      await res.body?.cancel().catch(() => undefined);
      return null;
    }
    const mediaType = (res.headers.get('Content-Type') ?? '').split(';')[0].trim().toLowerCase();
    if (!mediaType.startsWith('image/')) {
      await res.body?.cancel().catch(() => undefined);
      return null;
    }
    const bytes = new Uint8Array(await res.arrayBuffer());
    return { id: logoId, dataUrl: `data:${mediaType};base64,${base64(bytes)}`, orgId: shopId };
  } catch {
    return null;
  }
}

/** The root's memory of the last failed download; lives as long as the signed-in root. */
export interface LogoMemo {
  failure: LogoFailure | null;
}

export interface RefreshLogoDeps {
  origin?: string | null;
  fetch?: FetchLike;
  now?: () => number;
}

/** Keeps, clears or downloads the stored logo for a model just received; true when it changed. */
export async function refreshLogo(
  model: { logoId?: string | null },
  session: { access_token: string } | null,
  memo: LogoMemo,
  deps: RefreshLogoDeps = {},
): Promise<boolean> {
  const shopId = await getMeta(META.orgId);
  const stored = readStoredLogo(await getMeta(META.navLogo), shopId);
  const action = logoAction(stored, model.logoId);
  if (action === 'clear') {
    await setMeta(META.navLogo, '');
    return true;
  }
  if (action === 'keep') return false;
  const logoId = model.logoId;
  if (typeof logoId !== 'string' || session === null || !shopId) return false;
  const now = deps.now ?? (() => Date.now());
  if (!mayRetryLogo(logoId, memo.failure, now())) return false;
  const got = await fetchLogo(session.access_token, logoId, shopId, { origin: deps.origin, fetch: deps.fetch });
  if (got === null) {
    memo.failure = { id: logoId, at: now() };
    return false;
  }
  memo.failure = null;
  await setMeta(META.navLogo, JSON.stringify(got));
  return true;
}
