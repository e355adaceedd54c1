// Runs the real SQL layer (build/host/orvani-sql) as a child process and offers it as
// the command transport, so Node tests meet the same migrations and command contract
// as the webview.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { hostErrorOf, type Args, type Transport } from '../../ui/host';

// ORVANI_SQL_TOOL names another build of it (the sanitised one of the proof run).
export const SQL_TOOL = process.env.ORVANI_SQL_TOOL ?? resolve(__dirname, '../../build/host/orvani-sql');

export interface SqlTool extends Transport {
  dataDir: string;
  /** The tool's process id, so a benchmark can read its CPU time. */
  pid: number;
  /** Kills the process with a signal at once, as a crash would; the data directory stays. */
  kill(signal?: NodeJS.Signals): Promise<void>;
  /** Ends the process; the data directory stays until `dispose`. */
  stop(): Promise<void>;
  /** Ends the process and removes the data directory. */
  dispose(): Promise<void>;
}

/**
 * Starts the tool on a data directory (a fresh one by default). Its statements have the
 * page's rights unless `maintenance` is set, which lets a test plant faults (triggers,
 * dropped tables) the page itself may not. `launcher` runs before the tool and execs it.
 */
export function startSqlTool(dataDir?: string, opts: { maintenance?: boolean; launcher?: string[] } = {}): SqlTool {
  if (!existsSync(SQL_TOOL)) throw new Error(`${SQL_TOOL} is missing: run make build first`);
  const dir = dataDir ?? mkdtempSync(join(tmpdir(), 'orvani-sql-'));
  const args = ['--data-dir', dir, ...(opts.maintenance ? ['--maintenance'] : [])];
  // A launcher (a command that ends by running its arguments) can put the tool on a
  // small or read-only disk of its own.
  const [command, ...argv] = [...(opts.launcher ?? []), SQL_TOOL, ...args];
  const child: ChildProcessWithoutNullStreams = spawn(command, argv, { stdio: 'pipe' });
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  let nextId = 1;
  let exited = false;
  child.stderr.on('data', () => undefined);
  // A write racing a crash fails with EPIPE; the exit below answers what was pending.
  child.stdin.on('error', () => undefined);
  // One answer per line; a chunk may end inside a line.
  let partial = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk: string) => {
    const text = partial + chunk;
    let start = 0;
    for (let nl = text.indexOf('\n'); nl >= 0; nl = text.indexOf('\n', start)) {
      const msg = JSON.parse(text.slice(start, nl)) as { id: number; ok: boolean; result?: unknown; error?: string; kind?: string };
      start = nl + 1;
      const p = pending.get(msg.id);
      if (!p) continue;
      pending.delete(msg.id);
      if (msg.ok) p.resolve(msg.result ?? null);
      else p.reject(hostErrorOf(msg.error ?? 'unknown failure', msg.kind));
    }
    partial = text.slice(start);
  });
  const exitedP = new Promise<void>((res) => {
    child.on('exit', () => {
      exited = true;
      for (const p of pending.values()) p.reject(new Error('orvani-sql exited'));
      pending.clear();
      res();
    });
  });
  // Requests made together (before the caller's next turn of the event loop) go out in
  // one write: the tool then wakes once for them, not once for each.
  let outgoing: string[] = [];
  const flush = () => {
    const lines = outgoing;
    outgoing = [];
    if (!exited && lines.length > 0 && child.stdin.writable) child.stdin.write(lines.join(''));
  };
  const tool: SqlTool = {
    dataDir: dir,
    pid: child.pid ?? -1,
    invoke(cmd: string, args: Args) {
      if (exited) return Promise.reject(new Error('orvani-sql exited'));
      const id = nextId++;
      return new Promise((resolveP, rejectP) => {
        pending.set(id, { resolve: resolveP, reject: rejectP });
        if (outgoing.length === 0) process.nextTick(flush);
        outgoing.push(JSON.stringify({ id, cmd, args }) + '\n');
      });
    },
    async kill(signal = 'SIGKILL') {
      if (!exited) child.kill(signal);
      await exitedP;
    },
    async stop() {
      if (!exited) {
        if (outgoing.length > 0) flush();
        child.stdin.end();
        const t = setTimeout(() => child.kill('SIGKILL'), 3000);
        await exitedP;
        clearTimeout(t);
      }
    },
    async dispose() {
      await tool.stop();
      if (!dataDir) rmSync(dir, { recursive: true, force: true });
    },
  };
  return tool;
}
