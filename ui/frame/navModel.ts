// The navigation model that the back office sends: validation, the stored form, the
// built-in model, the fetch, and the addresses of back-office sections.
import type { FetchLike } from '../host';
import { backOfficeStatus } from '../server/backOffice';
import { messages } from '../text/messages';

export const NAV_ICONS = [
  'dashboard', 'counter', 'sales', 'repairs', 'orders', 'bookingOrders', 'inventory', 'expiry',
  'claims', 'purchases', 'purchaseOrders', 'purchaseBills', 'schemes', 'areas', 'runs',
  'recovery', 'parties', 'reminders', 'expenses', 'income', 'cashbank', 'transactions',
  'daybook', 'reports', 'staff', 'audit', 'settings', 'billing',
] as const;
export type NavIconName = (typeof NAV_ICONS)[number];
const ICON_SET: ReadonlySet<string> = new Set(NAV_ICONS);

export type Tone = 'profit' | 'loss';
export type AlertTone = 'loss' | 'warn' | 'ink';

export interface NavChild {
  view: string;
  label: string;
  count?: number;
  tone?: Tone;
}

export interface NavItem {
  view: string;
  label: string;
  group?: string;
  groupLabel?: string;
  icon?: NavIconName;
  chip?: string;
  children?: NavChild[];
}

export interface NavAlertRow {
  key: string;
  count: number;
  tone: AlertTone;
  label: string;
  aria: string;
  view: string;
}

export interface NavAlerts {
  title: string;
  allClear: string;
  rows: NavAlertRow[];
}

export interface NavModel {
  tradeLabel: string | null;
  counter: 'native' | 'web';
  items: NavItem[];
  edition?: string;
  readOnly?: string | null;
  alerts?: NavAlerts | null;
  account?: { view: 'account'; label: string };
  logOut?: string;
  logoId?: string | null;
}

export const COUNTER_VIEW = 'counter';
export const ACCOUNT_VIEW = 'account';

const SECTION_PATH = /^(?:[a-z0-9-]+(?:\/[a-z0-9-]+)*)?$/;
const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

export function isSectionPath(path: unknown): path is string {
  return typeof path === 'string' && SECTION_PATH.test(path);
}

export function isRepairsPath(path: unknown): path is string {
  if (typeof path !== 'string') return false;
  const base = path.endsWith('?tab=ready')
    ? path.slice(0, -'?tab=ready'.length)
    : path.endsWith('?late=1')
      ? path.slice(0, -'?late=1'.length)
      : path;
  return base !== '' && SECTION_PATH.test(base);
}

export type RepairsKind = 'new' | 'late' | 'ready' | 'all';

export function repairsKind(view: string): RepairsKind | null {
  if (view !== 'repairs' && !view.startsWith('repairs/') && !view.startsWith('repairs?')) return null;
  if (view === 'repairs/new') return 'new';
  if (view === 'repairs?late=1') return 'late';
  if (view === 'repairs?tab=ready') return 'ready';
  return 'all';
}

/** The first n characters; whole code points, so a cut never leaves half a pair. */
function cut(text: string, n: number): string {
  const chars = Array.from(text);
  return chars.length <= n ? text : chars.slice(0, n).join('');
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function nonEmpty(v: unknown): v is string {
  return typeof v === 'string' && v !== '';
}

/** An optional text: taken only when it is a non-empty text. */
function optionalText(v: unknown, n: number): string | undefined {
  return nonEmpty(v) ? cut(v, n) : undefined;
}

function isCount(v: unknown): v is number {
  return typeof v === 'number' && Number.isInteger(v) && v > 0;
}

function parseChildren(value: unknown): NavChild[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const out: NavChild[] = [];
  for (const c of value) {
    if (!isObject(c) || !isRepairsPath(c.path) || !nonEmpty(c.label)) continue;
    const child: NavChild = { view: c.path, label: cut(c.label, 40) };
    if (isCount(c.count) && (c.tone === 'profit' || c.tone === 'loss')) {
      child.count = c.count;
      child.tone = c.tone;
    }
    out.push(child);
  }
  return out;
}

function parseAlerts(value: unknown): NavAlerts | null | undefined {
  if (value === null) return null;
  if (!isObject(value)) return undefined;
  if (!nonEmpty(value.title) || !nonEmpty(value.allClear) || !Array.isArray(value.rows)) return undefined;
  const rows: NavAlertRow[] = [];
  for (const r of value.rows) {
    if (!isObject(r)) continue;
    if (!nonEmpty(r.key) || !nonEmpty(r.label) || !nonEmpty(r.aria)) continue;
    if (!isCount(r.count)) continue;
    if (r.tone !== 'loss' && r.tone !== 'warn' && r.tone !== 'ink') continue;
    if (!isSectionPath(r.path)) continue;
    rows.push({
      key: cut(r.key, 40),
      count: r.count,
      tone: r.tone,
      label: cut(r.label, 60),
      aria: cut(r.aria, 80),
      view: r.path,
    });
  }
  return { title: cut(value.title, 40), allClear: cut(value.allClear, 60), rows };
}

/** Validates a model in the server's form; null when it is not a usable model. */
export function parseNav(value: unknown): NavModel | null {
  if (!isObject(value) || typeof value.tradeLabel !== 'string' || !Array.isArray(value.items)) return null;
  const grouped = value.items.some((i) => isObject(i) && typeof i.groupLabel === 'string');
  const items: NavItem[] = [];
  for (const raw of value.items) {
    if (!isObject(raw) || !isSectionPath(raw.path) || !nonEmpty(raw.label)) continue;
    if (!grouped && raw.path === COUNTER_VIEW) continue;
    const item: NavItem = { view: raw.path, label: cut(raw.label, 40) };
    if (grouped && nonEmpty(raw.group) && nonEmpty(raw.groupLabel)) {
      item.group = cut(raw.group, 40);
      item.groupLabel = cut(raw.groupLabel, 40);
    }
    if (typeof raw.icon === 'string' && ICON_SET.has(raw.icon)) item.icon = raw.icon as NavIconName;
    const chip = optionalText(raw.chip, 12);
    if (chip !== undefined) item.chip = chip;
    if (raw.path === 'repairs') {
      const children = parseChildren(raw.children);
      if (children !== undefined) item.children = children;
    }
    items.push(item);
  }
  if (items.length === 0) return null;
  if (!items.some((i) => i.view === COUNTER_VIEW)) {
    const counter: NavItem = { view: COUNTER_VIEW, label: messages.sidebar.counter };
    const first = items[0];
    if (grouped && first.group !== undefined && first.groupLabel !== undefined) {
      counter.group = first.group;
      counter.groupLabel = first.groupLabel;
      counter.icon = 'counter';
    }
    items.unshift(counter);
  }

  const model: NavModel = {
    tradeLabel: cut(value.tradeLabel, 40),
    counter: value.counter === 'web' ? 'web' : 'native',
    items,
  };
  const edition = optionalText(value.edition, 40);
  if (edition !== undefined) model.edition = edition;
  if (value.readOnly === null) model.readOnly = null;
  else {
    const readOnly = optionalText(value.readOnly, 40);
    if (readOnly !== undefined) model.readOnly = readOnly;
  }
  const alerts = parseAlerts(value.alerts);
  if (alerts !== undefined) model.alerts = alerts;
  const account = value.account;
  if (isObject(account) && account.path === ACCOUNT_VIEW && nonEmpty(account.label)) {
    model.account = { view: ACCOUNT_VIEW, label: cut(account.label, 40) };
  }
  const logOut = optionalText(value.logOut, 20);
  if (logOut !== undefined) model.logOut = logOut;
  if (value.logoId === null) model.logoId = null;
  else if (typeof value.logoId === 'string' && UUID.test(value.logoId)) model.logoId = value.logoId;
  return model;
}

/**
 * The stored form: compact JSON in the server's member names, in a fixed member order,
 * so that comparing two stored texts tells whether the model changed.
 */
export function serializeNav(model: NavModel): string {
  const items = model.items.map((i) => ({
    path: i.view,
    label: i.label,
    group: i.group,
    groupLabel: i.groupLabel,
    icon: i.icon,
    chip: i.chip,
    children: i.children?.map((c) => ({ label: c.label, count: c.count, tone: c.tone, path: c.view })),
  }));
  const alerts =
    model.alerts === undefined || model.alerts === null
      ? model.alerts
      : {
          title: model.alerts.title,
          allClear: model.alerts.allClear,
          rows: model.alerts.rows.map((r) => ({
            key: r.key,
            count: r.count,
            tone: r.tone,
            label: r.label,
            aria: r.aria,
            path: r.view,
          })),
        };
  // JSON.stringify leaves out members whose value is undefined and keeps nulls.
  return JSON.stringify({
    tradeLabel: model.tradeLabel,
    counter: model.counter,
    items,
    edition: model.edition,
    readOnly: model.readOnly,
    alerts,
    account: model.account === undefined ? undefined : { path: model.account.view, label: model.account.label },
    logOut: model.logOut,
    logoId: model.logoId,
  });
}

const L = messages.sidebar;

export const defaultNav: NavModel = Object.freeze({
  tradeLabel: null,
  counter: 'native',
  items: [
    { view: COUNTER_VIEW, label: L.counter },
    { view: '', label: L.dashboard },
    { view: 'inventory', label: L.inventory },
    { view: 'expiry', label: L.expiry },
    { view: 'parties', label: L.parties },
    { view: 'reminders', label: L.reminders },
    { view: 'expenses', label: L.expenses },
    { view: 'daybook', label: L.daybook },
    { view: 'staff', label: L.staff },
    { view: 'reports', label: L.reports },
    { view: 'audit', label: L.audit },
    { view: 'settings', label: L.settings },
    { view: 'billing', label: L.billing },
  ],
}) as NavModel;

export function loadNav(text: string | null | undefined): NavModel {
  if (text === null || text === undefined || text === '') return defaultNav;
  try {
    return parseNav(JSON.parse(text)) ?? defaultNav;
  } catch {
    return defaultNav;
  }
}

/** The model the sidebar gets: the dashboard entry goes while the back office hides it. */
export function withoutDashboard(model: NavModel, hideDashboard: boolean): NavModel {
  if (!hideDashboard) return model;
  return { ...model, items: model.items.filter((i) => i.view !== '') };
}

export type NavFetchResult = NavModel | 'no-membership' | null;


// A request that never answers would hold the sync status at "Syncing" for good.
export const NAV_FETCH_TIMEOUT_MS = 10_000;

/** GET /api/desktop/nav with the user's token; nothing on any failure. */
export async function fetchNav(
  origin: string,
  accessToken: string,
  fetchFn: FetchLike = (i, init) => globalThis.fetch(i, init),
): Promise<NavFetchResult> {
  let status: number;
  let body: unknown;
  try {
    const res = await fetchFn(`${origin}/api/desktop/nav`, {
      method: 'GET',
      headers: { Authorization: `Bearer ${accessToken}` },
      credentials: 'omit',
      signal: AbortSignal.timeout(NAV_FETCH_TIMEOUT_MS),
    });
    status = res.status;
    try {
      body = await res.json();
    } catch {
      body = undefined;
    }
  } catch {
    return null;
  }
  const kind = backOfficeStatus(status, body);
  if (kind === 'no-membership') return 'no-membership';
  if (kind === 'ok') return parseNav(body);
  return null;
}

// ---------------------------------------------------------------------------------------
// Addresses of back-office sections

/** The path of a view in the back office. */
export function viewPath(view: string): string {
  return view === '' ? '/en/dashboard' : `/en/dashboard/${view}`;
}

/**
 * A path from the model resolved on the back-office origin; anything that is not a path
 * or would leave the origin gives the dashboard address.
 */
export function sanitizeBackOfficePath(path: unknown, dashboardUrl: string): string {
  if (typeof path !== 'string' || !path.startsWith('/')) return dashboardUrl;
  let origin: string;
  let resolved: URL;
  try {
    origin = new URL(dashboardUrl).origin;
    resolved = new URL(path, origin);
  } catch {
    return dashboardUrl;
  }
  if (resolved.origin !== origin) return dashboardUrl;
  return origin + resolved.pathname + resolved.search + resolved.hash;
}

/** The one-time sign-in hand-over: tokens travel in the fragment, never to the server's logs. */
export function bridgeAddress(
  sanitized: string,
  requestedPath: string,
  tokens: { access_token: string; refresh_token: string },
): string {
  const origin = new URL(sanitized).origin;
  const pairs = new URLSearchParams();
  pairs.append('access_token', tokens.access_token);
  pairs.append('refresh_token', tokens.refresh_token);
  pairs.append('next', requestedPath);
  return `${origin}/en/desktop-bridge#${pairs.toString()}`;
}
