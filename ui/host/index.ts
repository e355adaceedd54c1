// The only module of the interface that touches the host's message channel.
// Arguments and results cross as JSON text; a failure arrives as a text and is
// thrown here as a HostError carrying exactly that text.

export type Args = Record<string, unknown>;

export class HostError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'HostError';
  }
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
      throw new HostError(e instanceof Error ? e.message : String(e));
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
    throw new HostError(e instanceof Error ? e.message : String(e));
  }
}

type Handler = (payload: unknown) => void;
const handlers = new Map<string, Set<Handler>>();

function deliver(event: string, payloadJson: string): void {
  const set = handlers.get(event);
  if (!set) return;
  let payload: unknown = null;
  try {
    payload = JSON.parse(payloadJson);
  } catch {
    payload = null;
  }
  for (const h of [...set]) {
    try {
      h(payload);
    } catch (e) {
      console.log(`event handler for ${event} failed:`, e);
    }
  }
}

if (typeof window !== 'undefined') window.__orvaniEvent = deliver;

/** Subscribes to a host event; resolves to a function that ends the subscription. */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  let set = handlers.get(event);
  const first = !set;
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  const h = handler as Handler;
  set.add(h);
  if (first) {
    try {
      await invoke('plugin:event|listen', { event });
    } catch (e) {
      set.delete(h);
      if (set.size === 0) handlers.delete(event);
      throw e;
    }
  }
  return () => {
    const s = handlers.get(event);
    if (!s || !s.delete(h) || s.size > 0) return;
    handlers.delete(event);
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
