// Test support: a fresh real SQL tool per test, wired in as the host transport, with a
// record of the commands that went through it.
import { setTransport, type Args, type Transport } from '../../ui/host';
import { startSqlTool, type SqlTool } from './sqlTool';
import { DB_URL, openStore, resetStoreForTests, type SqlValue, type StoreHandle } from '../../ui/store';

export interface SentCommand {
  cmd: string;
  args: Args;
}

export interface TestStore {
  tool: SqlTool;
  sent: SentCommand[];
  db: StoreHandle;
  /**
   * Runs a statement the page may not (a trigger that plants a fault, a dropped table)
   * through a second tool with full rights on the same data.
   */
  maintain(query: string, values?: SqlValue[]): Promise<void>;
  /** Stops the tool and starts a new one on the same data, as a restart of the app would. */
  restart(): Promise<void>;
  dispose(): Promise<void>;
}

export async function startTestStore(opts: { open?: boolean; dataDir?: string } = {}): Promise<TestStore> {
  let tool = startSqlTool(opts.dataDir);
  const dataDir = tool.dataDir;
  const sent: SentCommand[] = [];
  const transport: Transport = {
    invoke(cmd, args) {
      sent.push({ cmd, args });
      return tool.invoke(cmd, args);
    },
  };
  setTransport(transport);
  resetStoreForTests();
  let maintenance: SqlTool | null = null;
  const stopMaintenance = async () => {
    await maintenance?.stop();
    maintenance = null;
  };
  const store: TestStore = {
    get tool() {
      return tool;
    },
    sent,
    db: undefined as unknown as StoreHandle,
    async maintain(query, values = []) {
      if (!maintenance) {
        maintenance = startSqlTool(dataDir, { maintenance: true });
        await maintenance.invoke('plugin:sql|load', { db: DB_URL });
      }
      await maintenance.invoke('plugin:sql|execute', { db: DB_URL, query, values });
    },
    async restart() {
      await stopMaintenance();
      await tool.stop();
      tool = startSqlTool(dataDir);
      resetStoreForTests();
      sent.length = 0;
      store.db = await openStore();
    },
    async dispose() {
      setTransport(null);
      resetStoreForTests();
      await stopMaintenance();
      await tool.stop();
      if (!opts.dataDir) {
        const { rmSync } = await import('node:fs');
        rmSync(dataDir, { recursive: true, force: true });
      }
    },
  };
  if (opts.open !== false) store.db = await openStore();
  return store;
}

export const SHOP_A = '11111111-1111-4111-8111-111111111111';
export const SHOP_B = '22222222-2222-4222-8222-222222222222';
