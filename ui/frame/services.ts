// What the signed-in root reaches outside the page: the store, the server, the host.
// Gathered in one object so that the root's schedule can be tested with fakes.
import { listen } from '../host';
import { countPendingBills } from '../store/outbox';
import { getRejectedBills, retryParkedBill, type RejectedBill } from '../outbox/review';
import { META, getMeta, setMeta, type MetaKey } from '../store';
import {
  backOfficeOrigin,
  buildSettings,
  getSession,
  markNoShopNotice,
  signOutLocal,
  type Session,
} from '../server';
import { refreshLogo, type LogoMemo } from '../server/profile';
import { runSyncPass, watchSyncProgress, type SyncResult } from '../server/sync';
import type { WatchSyncProgress } from './FirstSyncProgress';
import { fetchNav, type NavFetchResult, type NavModel } from './navModel';
import { paneCommand } from './viewSwitcher';
import { schedulePrint } from './printing';
import { readLastSale } from '../counter/checkout';
import type { LastSale } from '../counter/checkout';
import { loadSettings, type RootSettings } from './settings';

export interface RootServices {
  runSyncPass(silent: boolean): Promise<SyncResult>;
  /** Progress of a first pull; a root without it shows none. */
  watchSyncProgress?: WatchSyncProgress;
  countPendingBills(): Promise<number>;
  getRejectedBills(): Promise<RejectedBill[]>;
  retryParkedBill(billId: string): Promise<void>;
  getSession(): Promise<Session | null>;
  signOutLocal(): Promise<unknown>;
  markNoShopNotice(): void;
  fetchNav(accessToken: string): Promise<NavFetchResult>;
  refreshLogo(model: NavModel, session: Session | null, memo: LogoMemo): Promise<boolean>;
  loadSettings(apply: (patch: Partial<RootSettings>) => void): Promise<void>;
  getMeta(key: MetaKey): Promise<string | null>;
  setMeta(key: MetaKey, value: string): Promise<void>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  paneCommand(name: string, args?: Record<string, unknown>): Promise<unknown>;
  schedulePrint(delayMs: number): void;
  /** The last bill in the store, for the counter that just started. */
  readLastSale?(): Promise<LastSale | null>;
  /** The build-time back-office dashboard address. */
  dashboardUrl: string;
}

export const defaultServices: RootServices = {
  runSyncPass: (silent) => runSyncPass(silent),
  watchSyncProgress,
  countPendingBills: () => countPendingBills(),
  getRejectedBills: () => getRejectedBills(),
  retryParkedBill: (id) => retryParkedBill(id),
  getSession: () => getSession(),
  signOutLocal: () => signOutLocal(),
  markNoShopNotice: () => markNoShopNotice(),
  fetchNav: async (token) => {
    const origin = backOfficeOrigin();
    return origin ? fetchNav(origin, token) : null;
  },
  refreshLogo: (model, session, memo) => refreshLogo(model, session, memo),
  loadSettings: (apply) => loadSettings(apply),
  getMeta: (key) => getMeta(key),
  setMeta: (key, value) => setMeta(key, value),
  listen: (event, handler) => listen(event, handler),
  paneCommand: (name, args) => paneCommand(name, args),
  schedulePrint: (delayMs) => schedulePrint(delayMs),
  readLastSale: () => readLastSale(),
  dashboardUrl: buildSettings.backOfficeUrl,
};

export { META };
