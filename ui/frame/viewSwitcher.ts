// Which view the signed-in screen shows, and the back-office pane behind it. Kept free
// of React so that the ordering rules can be tested with plain promises.
import { errorMessage, failureKind, invoke as hostInvoke } from '../host';
import {
  COUNTER_VIEW,
  bridgeAddress,
  sanitizeBackOfficePath,
  viewPath,
} from './navModel';
import { messages } from '../text/messages';

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

let tail: Promise<unknown> = Promise.resolve();

/**
 * The back-office commands, strictly one after another in the order asked: a hide asked
 * after a show is applied after it. Each caller gets its own command's result.
 */
export function paneCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
  invokeFn: Invoke = hostInvoke,
): Promise<T> {
  const run = tail.then(() => invokeFn(name, args));
  tail = run.catch(() => undefined);
  return run as Promise<T>;
}

/** A host that has no back-office pane answers that the command does not exist. */
export function isMissingCommand(e: unknown): boolean {
  return failureKind(e) === 'not_found';
}

function messageOf(e: unknown): string {
  if (isMissingCommand(e)) return messages.root.backOfficeMissing;
  const text = errorMessage(e);
  return text === '' ? 'failed' : text;
}

export interface NavigationState {
  activeView: string;
  navError: string | null;
}

export interface NavigationDeps {
  /** The build-time dashboard address; its origin is the back office. */
  dashboardUrl: string;
  /** Tokens of the current session, or null without one. */
  readTokens: () => Promise<{ access_token: string; refresh_token: string } | null>;
  /** How commands reach the host; the serial queue in the app. */
  command?: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
}

export interface ConnectionFacts {
  online: boolean;
  /** The model's `counter`: the site's own counter is used when "web". */
  counterMode: 'native' | 'web';
}

/** The navigation state of one signed-in period. */
export class Navigation {
  private s: NavigationState = { activeView: COUNTER_VIEW, navError: null };
  private bridgeIssued = false;
  private preloading = false;
  private alive = true;
  private readonly listeners = new Set<(s: NavigationState) => void>();
  private readonly command: (name: string, args?: Record<string, unknown>) => Promise<unknown>;

  constructor(private readonly deps: NavigationDeps) {
    this.command = deps.command ?? ((name, args) => paneCommand(name, args));
  }

  get state(): NavigationState {
    return this.s;
  }

  get bridgeWasIssued(): boolean {
    return this.bridgeIssued;
  }

  subscribe(listener: (s: NavigationState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<NavigationState>): void {
    if (!this.alive) return;
    this.s = { ...this.s, ...patch };
    for (const l of [...this.listeners]) l(this.s);
  }

  /** The screen that shows this state is (again) on the page. */
  attach(): void {
    this.alive = true;
  }

  /** The signed-in period is over: nothing more is sent or shown. */
  dispose(): void {
    this.alive = false;
    this.listeners.clear();
  }

  /** The address to show for a path; the first one of a signed-in period signs the site in. */
  async backOfficeUrl(path: string): Promise<string> {
    const dashboard = this.deps.dashboardUrl;
    try {
      new URL(dashboard);
    } catch {
      throw new Error('the back-office address is not configured');
    }
    const sanitized = sanitizeBackOfficePath(path, dashboard);
    if (this.bridgeIssued) return sanitized;
    const tokens = await this.deps.readTokens();
    if (tokens === null) return sanitized;
    this.bridgeIssued = true;
    return bridgeAddress(sanitized, path, tokens);
  }

  async openView(view: string, facts: ConnectionFacts): Promise<void> {
    this.set({ navError: null });
    try {
      if (view === COUNTER_VIEW && !(facts.counterMode === 'web' && facts.online)) {
        try {
          await this.command('hide_back_office');
        } catch (e) {
          // Without a pane there is nothing on screen to hide.
          if (!isMissingCommand(e)) throw e;
        }
      } else {
        const url = await this.backOfficeUrl(viewPath(view));
        if (!this.alive) return;
        await this.command('show_back_office', { url });
      }
      this.set({ activeView: view });
    } catch (e) {
      this.set({ activeView: COUNTER_VIEW, navError: messageOf(e) });
    }
  }

  /** Loads the dashboard off screen so the first section opens signed in. */
  async preload(online: boolean): Promise<void> {
    if (!online || this.bridgeIssued || this.preloading) return;
    this.preloading = true;
    try {
      const url = await this.backOfficeUrl(viewPath(''));
      if (this.alive && this.bridgeIssued) await this.command('prepare_back_office', { url });
    } catch {
      this.bridgeIssued = false;
    } finally {
      this.preloading = false;
    }
  }

  /** Keeps the pane consistent with the connection; run when any of its inputs changes. */
  applyConnectionRule(facts: ConnectionFacts): Promise<void> | null {
    const atCounter = this.s.activeView === COUNTER_VIEW;
    if (facts.online) {
      if (facts.counterMode === 'web' && atCounter) return this.openView(COUNTER_VIEW, facts);
    } else if (!atCounter || facts.counterMode === 'web') {
      return this.openView(COUNTER_VIEW, facts);
    }
    return null;
  }
}
