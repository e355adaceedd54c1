// The bill upload queue: the shop's pending bills go to the server one at a time,
// oldest first. A bill leaves `pending` only on the server's word (an invoice number)
// or when it is parked for review; a lost answer just leaves it queued, and the
// server's idempotency by client id turns the retry into the same invoice.

import type { SupabaseClient } from '@supabase/supabase-js';
import { errorMessage, invoke } from '../host';
import * as localStore from '../store';
import { nowIso } from '../store';
import {
  countFailedTry,
  countPendingBills,
  markBillReported,
  markBillSynced,
  parkBill,
  selectBillLines,
  selectPendingBills,
  selectUnreportedBills,
} from '../store/outbox';
import type { FetchLike } from '../host';

export const MAX_PUSH_ATTEMPTS = 5;
export const REPORT_TIMEOUT_MS = 10_000;
/** An upload that has no answer by then counts as the server being busy. */
export const UPLOAD_TIMEOUT_MS = 30_000;
/** The first wait of silent passes after the server said it is down or busy; it doubles up to the max. */
export const BUSY_WAIT_FIRST_MS = 30_000;
export const BUSY_WAIT_MAX_MS = 300_000;

/** Codes that open the server's message when it refuses a bill on its merits. */
export const SERVER_REFUSAL_CODES = [
  'PRICE_MISMATCH', 'LINE_TOTAL_MISMATCH', 'BATCH_NOT_FOUND', 'BATCH_PRODUCT_MISMATCH',
  'PARTY_NOT_FOUND', 'INVALID_QTY', 'EMPTY_CART', 'MISSING_CLIENT_UUID', 'FIELD_TOO_LONG',
  'NOT_STAFF', 'NOT_ORG_MEMBER', 'SHORT_PAID_NO_PARTY',
  // The bill's time is far from the server's clock: the device's clock was wrong.
  'CREATED_AT_OUT_OF_RANGE',
] as const;

export type PushErrorKind = 'offline' | 'refused' | 'server-down' | 'failed';

/**
 * How long the uploads wait after the server said it is down or busy: silent passes
 * (after each sale) leave the outbox alone until then, each such answer doubling the wait
 * up to the sync interval, and any other answer ends it. Passes the cashier or the timer
 * starts upload regardless.
 */
export class UploadBackoff {
  private waitMs = 0;
  private untilMs = 0;

  constructor(
    private readonly firstMs = BUSY_WAIT_FIRST_MS,
    private readonly maxMs = BUSY_WAIT_MAX_MS,
  ) {}

  waiting(nowMs: number): boolean {
    return nowMs < this.untilMs;
  }

  busy(nowMs: number): void {
    this.waitMs = this.waitMs === 0 ? this.firstMs : Math.min(this.maxMs, this.waitMs * 2);
    this.untilMs = nowMs + this.waitMs;
  }

  answered(): void {
    this.waitMs = 0;
    this.untilMs = 0;
  }
}

export interface PushResult {
  pushed: number;
  pushedWithParty: number;
  rejected: number;
  remaining: number;
}

/** A bill row as the queue reads it (`SELECT *`). */
export interface OutboxBill {
  id: string;
  org_id: string;
  provisional_no: string;
  party_id: string | null;
  payment_method: string;
  discount_minor: number;
  paid_minor: number;
  created_at_utc: string;
  billing_name: string | null;
  notes: string | null;
  cash_given_minor: number | null;
  sync_attempts: number | null;
}

export interface OutboxLine {
  product_id: string;
  batch_id: string;
  product_name: string;
  qty: number;
  unit_price_minor: number;
  line_total_minor: number;
}

/** A line as the RPC takes it: the same members as the stored one, nothing more. */
export type IngestLine = OutboxLine;

export interface IngestArgs {
  p_org_id: string;
  p_client_uuid: string;
  p_lines: IngestLine[];
  p_discount_minor: number;
  p_method: string;
  p_paid_minor: number;
  p_party_id: string | null;
  p_created_at: string;
  p_provisional_no: string;
  p_billing_name?: string;
  p_notes?: string;
  p_cash_given_minor?: number;
}

export interface OutboxDeps {
  /** The data API, carrying the signed-in user's credentials. */
  supabase: Pick<SupabaseClient, 'rpc'>;
  /** The signed-in user's access token now, or null when there is no session. */
  accessToken(): Promise<string | null>;
  /** Scheme, host and port of the back-office site; null when unknown. */
  backOfficeOrigin: string | null;
  /** Carries the back-office requests (the page's fetch by default). */
  fetch?: FetchLike;
  /** The application's version text; the host's by default. */
  appVersion?: () => Promise<string>;
  now?: () => Date;
  log?: (...parts: unknown[]) => void;
  store?: Pick<typeof localStore, 'openStore'>;
  /** Time limit of one parked-bill report. */
  reportTimeoutMs?: number;
  /** Time limit of one upload. */
  uploadTimeoutMs?: number;
  /** Kept between runs by the pass runner; without it no run waits. */
  backoff?: UploadBackoff;
  /** A silent run waits out the backoff; others upload regardless. */
  silent?: boolean;
}

/** The argument object of `ingest_offline_bill`: member order fixed, empty extras left out. */
export function buildIngestArgs(bill: OutboxBill, lines: readonly OutboxLine[]): IngestArgs {
  const args: IngestArgs = {
    p_org_id: bill.org_id,
    p_client_uuid: bill.id,
    p_lines: lines.map((l) => ({
      product_id: l.product_id,
      batch_id: l.batch_id,
      product_name: l.product_name,
      qty: l.qty,
      unit_price_minor: l.unit_price_minor,
      line_total_minor: l.line_total_minor,
    })),
    p_discount_minor: bill.discount_minor,
    p_method: bill.payment_method,
    p_paid_minor: bill.paid_minor,
    p_party_id: bill.party_id ?? null,
    p_created_at: bill.created_at_utc,
    p_provisional_no: bill.provisional_no,
  };
  if (bill.billing_name !== null && bill.billing_name !== undefined && bill.billing_name !== '') {
    args.p_billing_name = bill.billing_name;
  }
  if (bill.notes !== null && bill.notes !== undefined && bill.notes !== '') args.p_notes = bill.notes;
  if (bill.cash_given_minor !== null && bill.cash_given_minor !== undefined) {
    args.p_cash_given_minor = bill.cash_given_minor;
  }
  return args;
}

export function classifyPushError(message: string, code: string, status: number): PushErrorKind {
  // No answer, or the sign-in is not accepted: nothing is wrong with the bill.
  if (status === 0 || status === 401 || code.startsWith('PGRST3')) return 'offline';
  if (code === '42501' || SERVER_REFUSAL_CODES.some((c) => message.startsWith(c))) return 'refused';
  // Down, busy or too slow: nothing is wrong with the bill either.
  if (status >= 500 || status === 429 || status === 408) return 'server-down';
  return 'failed';
}

interface CallError {
  message: string;
  code: string;
  status: number;
}

function callError(error: { message?: unknown; code?: unknown } | null | undefined, status: number): CallError {
  return {
    message: typeof error?.message === 'string' ? error.message : '',
    code: typeof error?.code === 'string' ? error.code : '',
    status: Number.isFinite(status) ? status : 0,
  };
}

type IngestAnswer = { invoiceNo: string } | { noInvoice: true } | { error: CallError };

async function ingest(supabase: OutboxDeps['supabase'], args: IngestArgs, limitMs: number): Promise<IngestAnswer> {
  const limit = AbortSignal.timeout(limitMs);
  try {
    const res = await supabase.rpc('ingest_offline_bill', args).abortSignal(limit);
    if (res.error) {
      if (limit.aborted) {
        return { error: { message: `no answer to the upload within ${limitMs / 1000} s`, code: '', status: 408 } };
      }
      return { error: callError(res.error, res.status) };
    }
    const invoice = (res.data as { invoice_no?: unknown } | null)?.invoice_no;
    if (typeof invoice === 'string' && invoice !== '') return { invoiceNo: invoice };
    if (typeof invoice === 'number') return { invoiceNo: String(invoice) };
    // The server took the bill but gave no number to show: it stays queued, and the
    // server's idempotency hands back the same bill, with its number, on a later try.
    return { noInvoice: true };
  } catch (e) {
    // The client could not send the request at all.
    return { error: { message: errorMessage(e), code: '', status: 0 } };
  }
}

/**
 * Uploads the shop's pending bills. Fails only when the local store fails; every
 * server answer becomes a change of the bill or the end of the run.
 */
export async function pushPendingBills(shopId: string, deps: OutboxDeps): Promise<PushResult> {
  const store = deps.store ?? localStore;
  const log = deps.log ?? console.log;
  const now = () => (deps.now ?? (() => new Date()))().getTime();
  const db = await store.openStore();
  const waiting = deps.silent === true && deps.backoff !== undefined && deps.backoff.waiting(now());
  const bills = waiting ? [] : await selectPendingBills<OutboxBill>(db, shopId);
  let pushed = 0;
  let pushedWithParty = 0;
  let rejected = 0;

  for (const bill of bills) {
    const lines = await selectBillLines<OutboxLine>(db, bill.id);
    const answer = await ingest(deps.supabase, buildIngestArgs(bill, lines), deps.uploadTimeoutMs ?? UPLOAD_TIMEOUT_MS);
    if ('noInvoice' in answer) {
      deps.backoff?.answered();
      log('bill accepted without an invoice number; it stays queued:', bill.provisional_no);
      continue;
    }
    if ('error' in answer) {
      const { message, code, status } = answer.error;
      const kind = classifyPushError(message, code, status);
      if (kind === 'offline') break;
      if (kind === 'server-down') {
        // Not the bill's fault: no try is used up, and the rest wait with it.
        deps.backoff?.busy(now());
        break;
      }
      deps.backoff?.answered();
      const attempts = Number(bill.sync_attempts ?? 0) + 1;
      if (kind === 'refused' || attempts >= MAX_PUSH_ATTEMPTS) {
        await parkBill(db, bill.id, message, attempts);
        rejected += 1;
      } else {
        await countFailedTry(db, bill.id, message, attempts);
      }
      continue;
    }
    deps.backoff?.answered();
    await markBillSynced(db, bill.id, answer.invoiceNo);
    pushed += 1;
    if (bill.party_id !== null && bill.party_id !== undefined && bill.party_id !== '') pushedWithParty += 1;
  }

  try {
    await reportParkedBills(shopId, deps);
  } catch (e) {
    log('parked bill report failed:', e);
  }

  const remaining = await countPendingBills(shopId, db);
  return { pushed, pushedWithParty, rejected, remaining };
}

/** The host's version text of the application, or "unknown". */
export async function hostAppVersion(): Promise<string> {
  try {
    const v = await invoke<unknown>('plugin:app|version');
    return typeof v === 'string' && v !== '' ? v : 'unknown';
  } catch {
    return 'unknown';
  }
}

export interface ParkedBillReport {
  clientUuid: string;
  provisionalNo: string;
  error: string;
  attempts: number;
  totalMinor: number;
  currency: string;
  appVersion: string;
}

async function postReport(
  send: FetchLike,
  url: string,
  token: string,
  report: ParkedBillReport,
  limitMs: number,
): Promise<number> {
  const abort = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  // Raced as well as signalled: not every fetch honours the abort signal.
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      abort.abort();
      reject(new Error(`no answer to the report within ${limitMs / 1000} s`));
    }, limitMs);
  });
  try {
    const res = await Promise.race([
      send(url, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(report),
        signal: abort.signal,
      }),
      late,
    ]);
    // Drain the answer so the connection is free for the next report.
    await Promise.race([res.arrayBuffer(), late]).catch(() => undefined);
    return res.status;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Tells the back office once about each parked bill. A non-2xx answer stops the round
 * quietly (the rest wait for a later run); a network failure or the time limit throws.
 */
export async function reportParkedBills(shopId: string, deps: OutboxDeps): Promise<void> {
  const store = deps.store ?? localStore;
  const db = await store.openStore();
  const bills = await selectUnreportedBills(db, shopId);
  if (bills.length === 0) return;
  const token = await deps.accessToken();
  if (token === null || token === '') return;
  if (deps.backOfficeOrigin === null) throw new Error('the back-office address is not configured');
  let appVersion: string;
  try {
    appVersion = await (deps.appVersion ?? hostAppVersion)();
  } catch {
    appVersion = 'unknown';
  }
  const url = `${deps.backOfficeOrigin}/api/desktop/bill-problem`;
  const send = deps.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const now = deps.now ?? (() => new Date());
  for (const bill of bills) {
    const status = await postReport(send, url, token, {
      clientUuid: bill.id,
      provisionalNo: bill.provisional_no,
      error: bill.sync_error ?? '',
      attempts: Number(bill.sync_attempts),
      totalMinor: Number(bill.total_minor),
      currency: bill.currency_code,
      appVersion,
    }, deps.reportTimeoutMs ?? REPORT_TIMEOUT_MS);
    if (status < 200 || status > 299) return;
    await markBillReported(db, bill.id, nowIso(now()));
  }
}
