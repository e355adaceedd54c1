// The only module of the interface that touches the host's message channel.
// Arguments and results cross as JSON text; a failure arrives as {"kind","message"} and
// is thrown here as a HostError carrying exactly that message and its kind.

export type Args = Record<string, unknown>;
export { pageFetch, type FetchLike } from './fetch';

/**
 * The kinds of failure the host answers with (host/common/failure.hpp says what each
 * means). Code decides on the kind, never on the wording of the message.
 */
export const HOST_ERROR_KINDS = [
  'invalid_args',
  'not_found',
  'denied',
  'sql',
  'io',
  'disk_full',
  'read_only',
  'store_unavailable',
  'store_refused',
  'store_damaged',
  'internal',
] as const;
export type HostErrorKind = (typeof HOST_ERROR_KINDS)[number];

export class HostError extends Error {
  readonly kind: HostErrorKind;
  constructor(message: string, kind: HostErrorKind = 'internal') {
    super(message);
    this.name = 'HostError';
    this.kind = kind;
  }
}

function isKind(k: unknown): k is HostErrorKind {
  return typeof k === 'string' && (HOST_ERROR_KINDS as readonly string[]).includes(k);
}

/** A failure with the kind a transport reported beside its text; an unknown kind is internal. */
export function hostErrorOf(message: string, kind: unknown): HostError {
  return new HostError(message, isKind(kind) ? kind : 'internal');
}

/** A failure as the host's channel carries it; text of any other form is kept whole. */
export function hostErrorFromText(text: string): HostError {
  try {
    const f = JSON.parse(text) as { kind?: unknown; message?: unknown } | null;
    if (f !== null && typeof f === 'object' && typeof f.message === 'string') return hostErrorOf(f.message, f.kind);
  } catch {
    // not the host's form: a failure of the channel itself
  }
  return new HostError(text);
}

/** The message of anything thrown: an Error's message, or the value as text. */
export function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** The kind of a failure that came from the host, or null for any other error. */
export function failureKind(e: unknown): HostErrorKind | null {
  return e instanceof HostError ? e.kind : null;
}

/** How commands reach a host: the webview channel in the app, a child process in tests. */
export interface Transport {
  invoke(cmd: string, args: Args): Promise<unknown>;
}

interface ReplyHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
    __orvaniEvent?: (event: string, payloadJson: string) => void;
    __orvaniChannel?: (id: number, messageJson: string) => void;
  }
}

const CHANNEL = 'orvani';

const webviewTransport: Transport = {
  async invoke(cmd, args) {
    const handler = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.[CHANNEL] : undefined;
    if (!handler) throw new HostError('the host channel is not available');
    let reply: unknown;
    try {
      reply = await handler.postMessage(JSON.stringify({ cmd, args }));
    } catch (e) {
      throw hostErrorFromText(errorMessage(e));
    }
    if (typeof reply !== 'string') throw new HostError('the host answered in an unknown form');
    return reply === '' ? null : JSON.parse(reply);
  },
};

let transport: Transport = webviewTransport;

/** Tests (and tools) route commands elsewhere; null restores the webview channel. */
export function setTransport(t: Transport | null): void {
  transport = t ?? webviewTransport;
}

export async function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  try {
    return (await transport.invoke(cmd, args)) as T;
  } catch (e) {
    if (e instanceof HostError) throw e;
    throw new HostError(errorMessage(e));
  }
}

type Handler = (payload: unknown) => void;

/** One host subscription per event, shared by its listeners; `ready` is its outcome. */
interface Subscription {
  handlers: Set<Handler>;
  ready: Promise<void>;
}
const subscriptions = new Map<string, Subscription>();

function deliver(event: string, payloadJson: string): void {
  const sub = subscriptions.get(event);
  if (!sub) return;
  let payload: unknown;
  try {
    payload = JSON.parse(payloadJson);
  } catch {
    payload = null;
  }
  for (const h of [...sub.handlers]) {
    try {
      h(payload);
    } catch (e) {
      console.log(`event handler for ${event} failed:`, e);
    }
  }
}

if (typeof window !== 'undefined') window.__orvaniEvent = deliver;

/**
 * Subscribes to a host event; resolves to a function that ends the subscription. Every
 * listener waits for the host's subscription and shares its outcome: when it fails, each
 * of them fails, and the next listener asks the host again.
 */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  let sub = subscriptions.get(event);
  if (!sub) {
    const created: Subscription = {
      handlers: new Set(),
      ready: invoke('plugin:event|listen', { event }).then(() => undefined),
    };
    created.ready.catch(() => {
      if (subscriptions.get(event) === created) subscriptions.delete(event);
    });
    subscriptions.set(event, created);
    sub = created;
  }
  const h = handler as Handler;
  sub.handlers.add(h);
  try {
    await sub.ready;
  } catch (e) {
    sub.handlers.delete(h);
    throw e;
  }
  const mine = sub;
  return () => {
    if (!mine.handlers.delete(h) || mine.handlers.size > 0 || subscriptions.get(event) !== mine) return;
    subscriptions.delete(event);
    void invoke('plugin:event|unlisten', { event }).catch(() => undefined);
  };
}

/** For tests of code that reacts to host events without a host. */
export function deliverEventForTest(event: string, payload: unknown): void {
  deliver(event, JSON.stringify(payload));
}

const channels = new Map<number, Channel<never>>();
let nextChannelId = 1;

/**
 * A channel the host answers into while one command runs (a download's progress).
 * Passed as a command argument; close it when the command has settled.
 */
export class Channel<T = unknown> {
  readonly id = nextChannelId++;
  onmessage: ((message: T) => void) | null = null;

  constructor() {
    channels.set(this.id, this as Channel<never>);
  }

  close(): void {
    channels.delete(this.id);
  }

  toJSON(): { channel: number } {
    return { channel: this.id };
  }
}

function deliverToChannel(id: number, messageJson: string): void {
  const channel = channels.get(id) as Channel<unknown> | undefined;
  if (!channel?.onmessage) return;
  try {
    channel.onmessage(JSON.parse(messageJson));
  } catch (e) {
    console.log(`channel ${id} handler failed:`, e);
  }
}

if (typeof window !== 'undefined') window.__orvaniChannel = deliverToChannel;
