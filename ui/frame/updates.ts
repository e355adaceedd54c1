// The update check the banner runs: ask the host for a newer version, download it in
// the background, and hold it until someone restarts. Failures are never shown.
import { Channel, invoke } from '../host';
import { fill, messages } from '../text/messages';

/** What `plugin:updater|check` answers when the manifest offers a newer version. */
export interface UpdateFound {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

/** The downloaded update: its handle and the handle of its verified bytes. */
export interface PendingUpdate {
  rid: number;
  bytesRid: number;
}

export type UpdateState = 'idle' | 'downloading' | 'ready' | 'error';

/** The host's updater and process commands, as the banner uses them. */
export interface UpdaterHost {
  check(): Promise<UpdateFound | null>;
  download(rid: number): Promise<number>;
  install(update: PendingUpdate): Promise<void>;
  restart(): Promise<void>;
}

export const UPDATE_CHECK_INTERVAL_MS = 3_600_000;

export const hostUpdater: UpdaterHost = {
  check: () => invoke<UpdateFound | null>('plugin:updater|check', {}),
  async download(rid) {
    // The host reports progress here; nothing is shown of it.
    const onEvent = new Channel();
    try {
      return await invoke<number>('plugin:updater|download', { rid, onEvent });
    } finally {
      onEvent.close();
    }
  },
  install: async ({ rid, bytesRid }) => {
    await invoke('plugin:updater|install', { updateRid: rid, bytesRid });
  },
  restart: async () => {
    await invoke('plugin:process|restart', {});
  },
};

/**
 * Tells the host how tall the page's band across the top is (0: gone), so the back-office
 * pane beside the sidebar sits below the banner instead of over it.
 */
export function reportTopBand(height: number): void {
  invoke('plugin:event|emit', { event: 'top-band', payload: height }).catch(() => undefined);
}

/** The banner's text: "Update ready", the version when there is one, then the ending. */
export function updateReadyText(version: string): string {
  const T = messages.update;
  return T.ready + (version ? fill(T.version, { version }) : '') + T.restartToApply;
}

export interface UpdateFlowState {
  state: UpdateState;
  version: string;
}

/**
 * One banner's checks. `set` receives each change of state; after `dispose` nothing
 * more is set, and steps still running stop after the one under way.
 */
export class UpdateFlow {
  private pending: PendingUpdate | null = null;
  private alive = true;

  constructor(
    private readonly host: UpdaterHost,
    private readonly set: (next: Partial<UpdateFlowState>) => void,
  ) {}

  dispose(): void {
    this.alive = false;
  }

  async check(): Promise<void> {
    // Once an update is ready, there is nothing more to look for until a restart.
    if (this.pending) return;
    try {
      const found = await this.host.check();
      if (!this.alive || found === null) return;
      this.set({ version: found.version, state: 'downloading' });
      const bytesRid = await this.host.download(found.rid);
      if (!this.alive) return;
      this.pending = { rid: found.rid, bytesRid };
      // With two downloads under way, the banner names the one that finished last.
      this.set({ state: 'ready', version: found.version });
    } catch (e) {
      console.log('update check failed:', e);
      if (this.alive) this.set({ state: 'error' });
    }
  }

  async restartNow(): Promise<void> {
    const pending = this.pending;
    if (!pending) return;
    try {
      await this.host.install(pending);
      await this.host.restart();
    } catch (e) {
      console.log('update install failed:', e);
      // The bytes may be gone; the next hourly check downloads the update again.
      this.pending = null;
      if (this.alive) this.set({ state: 'error' });
    }
  }
}
