// The real SQL tool on one data folder, started again after every crash: a transport
// that can SIGKILL the tool after a chosen number of commands, the way a power cut or
// the task manager ends the counter halfway through whatever it was writing.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTransport, type Args, type Transport } from '../../../ui/host';
import { openStore, resetStoreForTests, type StoreHandle } from '../../../ui/store';
import { startSqlTool, type SqlTool } from '../../support/sqlTool';

/** What a kill cut into, told by the statement sent just before it. */
export type KillPoint = 'sale' | 'catalog page' | 'balances' | 'upload' | 'other';

export function killPointOf(query: string): KillPoint {
  if (/INTO (bills|bill_lines)\b|UPDATE batches SET qty_remaining = MAX|INTO local_meta \(key, value\) SELECT/.test(query)) {
    return /UPDATE bills SET (status|sync_error)/.test(query) ? 'upload' : 'sale';
  }
  if (/party_balances|balance_pending = 0/.test(query)) return 'balances';
  if (/INTO (products|batches|parties|tax_rules)\b/.test(query)) return 'catalog page';
  if (/UPDATE bills SET (status|sync_error)/.test(query)) return 'upload';
  return 'other';
}

export class CrashStore {
  readonly dataDir = mkdtempSync(join(tmpdir(), 'orvani-proof-'));
  private tool: SqlTool | null = null;
  private countdown = 0;
  /** When set, only statements of this kind count down. */
  private aim: KillPoint | null = null;
  private lastQuery = '';
  /** Commands sent since the tool last started. */
  sent = 0;
  /** The same, by what each statement writes. */
  sentBy: Record<KillPoint, number> = { sale: 0, 'catalog page': 0, balances: 0, upload: 0, other: 0 };
  kills: Record<KillPoint, number> = { sale: 0, 'catalog page': 0, balances: 0, upload: 0, other: 0 };

  private readonly transport: Transport = {
    invoke: (cmd: string, args: Args) => {
      const tool = this.tool;
      if (!tool) return Promise.reject(new Error('orvani-sql exited'));
      this.sent += 1;
      if (typeof args.query === 'string') this.lastQuery = args.query;
      const point = killPointOf(this.lastQuery);
      this.sentBy[point] += 1;
      const answer = tool.invoke(cmd, args);
      if (this.countdown > 0 && (this.aim === null || this.aim === point) && --this.countdown === 0) {
        // The command is on its way; the tool may get through it, or not.
        const delay = Math.random() < 0.5 ? 0 : Math.random() * 3;
        setTimeout(() => void this.crash(tool, point), delay);
      }
      return answer;
    },
  };

  /** Starts the tool (again) and opens the store as the page does at start. */
  async start(): Promise<StoreHandle> {
    this.tool = startSqlTool(this.dataDir);
    this.sent = 0;
    this.sentBy = { sale: 0, 'catalog page': 0, balances: 0, upload: 0, other: 0 };
    this.countdown = 0;
    this.aim = null;
    setTransport(this.transport);
    resetStoreForTests();
    return openStore();
  }

  /** SIGKILL once `commands` more commands have gone out. */
  armKill(commands: number): void {
    this.countdown = Math.max(1, Math.floor(commands));
    this.aim = null;
  }

  /** SIGKILL at the `nth` statement from now that writes `point`. */
  armKillAt(point: KillPoint, nth: number): void {
    this.countdown = Math.max(1, Math.floor(nth));
    this.aim = point;
  }

  get alive(): boolean {
    return this.tool !== null;
  }

  private async crash(tool: SqlTool, point: KillPoint): Promise<void> {
    // The tool may have been stopped, or started again, since the kill was set.
    if (this.tool !== tool) return;
    this.tool = null;
    this.kills[point] += 1;
    await tool.kill('SIGKILL');
  }

  /** Ends the tool without a crash (the counter closed normally). */
  async stop(): Promise<void> {
    const tool = this.tool;
    this.tool = null;
    this.countdown = 0;
    await tool?.stop();
  }

  async dispose(): Promise<void> {
    await this.stop();
    setTransport(null);
    resetStoreForTests();
    rmSync(this.dataDir, { recursive: true, force: true });
  }

  get totalKills(): number {
    return Object.values(this.kills).reduce((a, b) => a + b, 0);
  }
}
