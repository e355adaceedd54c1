// Test support for the sync pass and the upload queue: the dev backend over real HTTP,
// a signed-in ServerClient as the counter configures it, and bill fixtures written
// straight into the real local store.
import { randomUUID } from 'node:crypto';
import type { SupportedStorage } from '@supabase/supabase-js';
import WebSocket from 'ws';
import * as seedModule from '../../dev-backend/seed.mjs';
import type { SeededShop, ShopSeed } from '../../dev-backend/seed.mjs';
import { ServerClient } from '../../ui/server/client';
import type { FetchLike } from '../../ui/host';
import {
  settingsOf,
  startBackend as startServerBackend,
  type DevBackend,
  type DevBackendOptions,
  type FaultRule,
} from './serverBackend';
import { testFetch, type TestFetch } from './caFetch';
import type { SyncDeps } from '../../ui/server/sync';
import { openStore, upsertRows, TABLE_COLUMNS } from '../../ui/store';
import type { OutboxDeps } from '../../ui/outbox/queue';

export type { DevBackend, FaultRule, SeededShop };

/** The stand-in, quiet, with the schema only: each test makes its own shop. */
export function startBackend(opts: DevBackendOptions = {}): Promise<DevBackend> {
  return startServerBackend({ seed: 'empty', ...opts });
}

/** The seed helpers, for tests that shape the server's data themselves. */
export async function seeds(): Promise<typeof seedModule> {
  return seedModule;
}

export const PASSWORD = 'test-pass-123';

export interface TestShop extends SeededShop {
  email: string;
  userId: string;
}

/** A shop of its own with a fresh owner account, so tests never share server state. */
export async function newShop(b: DevBackend, shop: Partial<ShopSeed> = {}, role: string | null = 'owner'): Promise<TestShop> {
  const email = `owner-${randomUUID()}@orvani.test`;
  const seeded = await seedModule.seedShop(b.sql, {
    name: 'Test Pharmacy',
    ...shop,
    members: [{ email, password: PASSWORD, role }],
  });
  return { ...seeded, email, userId: seeded.members[0].id };
}

function memoryStorage(): SupportedStorage {
  const values = new Map<string, string>();
  return {
    getItem: (k) => values.get(k) ?? null,
    setItem: (k, v) => {
      values.set(k, v);
    },
    removeItem: (k) => {
      values.delete(k);
    },
  };
}

/** A fetch around the CA-trusting test fetch, with a hook that runs before each send. */
export interface HookedFetch extends TestFetch {
  beforeSend: ((url: URL) => void | Promise<void>) | null;
}

function hooked(inner: TestFetch): HookedFetch {
  const out: HookedFetch = {
    sent: inner.sent,
    to: inner.to,
    beforeSend: null,
    fetch: (async (input, init) => {
      const url = new URL(typeof input === 'string' ? input : input instanceof URL ? input.href : input.url);
      if (out.beforeSend) await out.beforeSend(url);
      return inner.fetch(input, init);
    }) as FetchLike,
  };
  return out;
}

export interface Counter {
  client: ServerClient;
  http: HookedFetch;
  backOfficeOrigin: string;
  log: unknown[][];
  syncDeps(over?: Partial<SyncDeps>): SyncDeps;
  outboxDeps(over?: Partial<OutboxDeps>): OutboxDeps;
  dispose(): Promise<void>;
}

/** Signs in through the counter's own client, as the sign-in screen would. */
export async function signIn(b: DevBackend, email: string, password = PASSWORD): Promise<Counter> {
  const http = hooked(testFetch(b.caCertPem));
  const client = new ServerClient(settingsOf(b), {
    storage: memoryStorage(),
    fetch: http.fetch,
    realtimeTransport: WebSocket,
  });
  await client.ready;
  const outcome = await client.signIn(email, password);
  if (outcome !== 'success') throw new Error(`sign-in of ${email} failed: ${outcome}`);
  const log: unknown[][] = [];
  const backOfficeOrigin = new URL(b.backOfficeUrl).origin;
  const base = {
    backOfficeOrigin,
    fetch: http.fetch,
    appVersion: async () => '0.3.22-test',
    log: (...parts: unknown[]) => {
      log.push(parts);
    },
  };
  return {
    client,
    http,
    backOfficeOrigin,
    log,
    syncDeps: (over = {}) => ({ server: client, ...base, ...over }),
    outboxDeps: (over = {}) => ({
      supabase: client.supabase,
      accessToken: async () => (await client.getSession())?.access_token ?? null,
      ...base,
      ...over,
    }),
    dispose: () => client.dispose(),
  };
}

// ---- bill fixtures --------------------------------------------------------------------

export interface LineSpec {
  productId: string;
  productName: string;
  batchId: string;
  qty: number;
  priceMinor: number;
  lineTotalMinor?: number;
}

export interface BillSpec {
  orgId: string;
  lines: LineSpec[];
  id?: string;
  provisionalNo?: string;
  createdAt?: string;
  partyId?: string | null;
  method?: string;
  discountMinor?: number;
  paidMinor?: number;
  billingName?: string | null;
  notes?: string | null;
  cashGivenMinor?: number | null;
  status?: 'pending' | 'synced' | 'rejected';
  syncAttempts?: number;
  syncError?: string | null;
  reportedAt?: string | null;
  balancePending?: number;
  /** The local owner of the bill (the user who saved it on this counter). */
  userId?: string | null;
}

let billSeq = 0;
// Bills are made a day back, a second apart: within what the server takes as a bill's
// time, and oldest first in the order they were added.
const BILLS_FROM = Date.now() - 86_400_000;

/** A bill time `minutes` after the fixtures' start, for tests that order bills themselves. */
export function billTime(minutes: number): string {
  return new Date(BILLS_FROM + minutes * 60_000).toISOString();
}

/** Writes a bill and its lines as checkout would (lines first), with upload bookkeeping as given. */
export async function addBill(input: BillSpec): Promise<string> {
  billSeq += 1;
  const id = input.id ?? randomUUID();
  const lines = input.lines.map((l) => ({
    id: randomUUID(),
    bill_id: id,
    product_id: l.productId,
    product_name: l.productName,
    batch_id: l.batchId,
    batch_no: 'B-1',
    qty: l.qty,
    unit_price_minor: l.priceMinor,
    discount_bps: 0,
    tax_minor: 0,
    line_total_minor: l.lineTotalMinor ?? l.qty * l.priceMinor,
    currency_code: 'PKR',
  }));
  const subtotal = lines.reduce((s, l) => s + l.line_total_minor, 0);
  const discount = input.discountMinor ?? 0;
  const total = subtotal - discount;
  await upsertRows('bill_lines', TABLE_COLUMNS.bill_lines, lines);
  await upsertRows('bills', TABLE_COLUMNS.bills, [
    {
      id,
      org_id: input.orgId,
      provisional_no: input.provisionalNo ?? `P-${billSeq}`,
      party_id: input.partyId ?? null,
      payment_method: input.method ?? 'cash',
      subtotal_minor: subtotal,
      discount_minor: discount,
      tax_minor: 0,
      total_minor: total,
      paid_minor: input.paidMinor ?? total,
      currency_code: 'PKR',
      status: input.status ?? 'pending',
      created_at_utc: input.createdAt ?? new Date(BILLS_FROM + billSeq * 1000).toISOString(),
      invoice_no: null,
      sync_error: input.syncError ?? null,
      billing_name: input.billingName ?? null,
      notes: input.notes ?? null,
      balance_pending: input.balancePending ?? 0,
      sync_attempts: input.syncAttempts ?? 0,
      reported_at: input.reportedAt ?? null,
      cash_given_minor: input.cashGivenMinor ?? null,
      change_minor: null,
      user_id: input.userId ?? null,
    },
  ]);
  return id;
}

/** One line of the shop's first product at its server price. */
export function lineOf(shop: SeededShop, productIndex = 0, qty = 1, priceMinor?: number): LineSpec {
  const p = shop.products[productIndex];
  const batch = p.batches[0];
  return {
    productId: p.id,
    productName: p.name,
    batchId: batch.id,
    qty,
    priceMinor: priceMinor ?? batch.priceMinor,
  };
}

export interface LocalBill {
  id: string;
  status: string;
  invoice_no: string | null;
  sync_error: string | null;
  sync_attempts: number;
  balance_pending: number;
  reported_at: string | null;
}

export async function localBill(id: string): Promise<LocalBill> {
  const db = await openStore();
  const rows = await db.select<LocalBill>(
    'SELECT id, status, invoice_no, sync_error, sync_attempts, balance_pending, reported_at FROM bills WHERE id = $1',
    [id],
  );
  if (rows.length === 0) throw new Error(`no local bill ${id}`);
  return rows[0];
}

export async function countRows(table: string, where = '1 = 1', values: (string | number | null)[] = []): Promise<number> {
  const db = await openStore();
  const rows = await db.select<{ n: number }>(`SELECT COUNT(*) AS n FROM ${table} WHERE ${where}`, values);
  return Number(rows[0].n);
}

/** Server-side bills made for one client id. */
export async function serverBills(b: DevBackend, clientUuid: string): Promise<{ invoice_no: string }[]> {
  const { rows } = await b.sql('select invoice_no from public.bills where client_uuid = $1', [clientUuid]);
  return rows as { invoice_no: string }[];
}
