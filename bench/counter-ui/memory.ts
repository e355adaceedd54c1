// Memory and CPU time of a running WebKit program and its helper processes, told apart by
// the private runtime directory each run gets: RSS counts shared pages in every process
// that maps them, PSS splits them between those processes, so the PSS sum is the fairer total.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export interface ProcessMemory {
  pid: number;
  name: string;
  rssKiB: number;
  pssKiB: number;
}

// The test harness's own helpers share the runtime directory but are not the program.
const NOT_THE_PROGRAM = new Set(['WebKitWebDriver', 'dbus-daemon', 'dbus-run-sessio']);

function read(path: string): string | null {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return null;
  }
}

/** Every process whose environment names `runtimeDir`, but the harness's helpers. */
function processesOfRun(runtimeDir: string): { pid: number; name: string }[] {
  const mark = `XDG_RUNTIME_DIR=${runtimeDir}`;
  const out: { pid: number; name: string }[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const env = read(`/proc/${entry}/environ`);
    if (env === null || !env.split('\0').includes(mark)) continue;
    const name = (read(`/proc/${entry}/comm`) ?? '?').trim();
    if (!NOT_THE_PROGRAM.has(name)) out.push({ pid: Number(entry), name });
  }
  return out;
}

export function memoryOfRun(runtimeDir: string): ProcessMemory[] {
  const out: ProcessMemory[] = [];
  for (const { pid, name } of processesOfRun(runtimeDir)) {
    const rollup = read(`/proc/${pid}/smaps_rollup`);
    if (rollup === null) continue;
    const field = (key: string) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    out.push({ pid, name, rssKiB: field('Rss'), pssKiB: field('Pss') });
  }
  return out;
}

/** User and system CPU of a process or thread so far, ms (the kernel's 1/100 s ticks); 0 once gone. */
export function cpuMsOf(statPath: string): number {
  const stat = read(statPath);
  if (stat === null) return 0;
  // The command name is in parentheses and may hold spaces: count fields after it.
  const fields = stat.slice(stat.lastIndexOf(') ') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

/** Bytes a process has handed to write() so far, from /proc/<pid>/io; 0 once it is gone. */
export function bytesWrittenBy(pid: number): number {
  const io = read(`/proc/${pid}/io`);
  const m = io === null ? null : /^wchar: (\d+)$/m.exec(io);
  return m === null ? 0 : Number(m[1]);
}

/**
 * CPU so far of every process on the machine, by pid, ms. Children that ended are left out:
 * a pooled connection closed later would bring all its past work into one interval.
 */
export function cpuOfAll(): Map<number, { name: string; ms: number }> {
  const out = new Map<number, { name: string; ms: number }>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const comm = read(`/proc/${entry}/comm`);
    if (comm === null) continue;
    out.set(Number(entry), { name: comm.trim(), ms: cpuMsOf(`/proc/${entry}/stat`) });
  }
  return out;
}

/** CPU spent since `before` by the processes alive now, summed by command name, ms; one that ended meanwhile is missed. */
export function cpuByNameSince(before: Map<number, { name: string; ms: number }>): Map<string, number> {
  const out = new Map<string, number>();
  for (const [pid, { name, ms }] of cpuOfAll()) {
    const then = before.get(pid);
    const spent = then && then.name === name ? ms - then.ms : ms;
    out.set(name, (out.get(name) ?? 0) + spent);
  }
  return out;
}

/** Busy CPU time of the whole machine so far, ms: every process on every core. */
export function machineBusyMs(): number {
  return cpus().reduce((sum, c) => sum + c.times.user + c.times.nice + c.times.sys + c.times.irq, 0);
}

/** CPU so far of each process of the run, by pid, and of each of its threads, by tid. */
export interface RunCpu {
  processes: Map<number, { name: string; ms: number }>;
  threads: Map<number, { pid: number; ms: number }>;
}

export function cpuOfRun(runtimeDir: string): RunCpu {
  const out: RunCpu = { processes: new Map(), threads: new Map() };
  for (const { pid, name } of processesOfRun(runtimeDir)) {
    out.processes.set(pid, { name, ms: cpuMsOf(`/proc/${pid}/stat`) });
    let tids: string[];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue; // ended since it was listed
    }
    for (const tid of tids) out.threads.set(Number(tid), { pid, ms: cpuMsOf(`/proc/${pid}/task/${tid}/stat`) });
  }
  return out;
}

/**
 * CPU seconds each process of the run spent between two readings, by name; for `host`, its
 * main (UI) thread and its busiest other thread apart.
 */
export function cpuLine(before: RunCpu, after: RunCpu, host: string): string {
  const spent = (now: { ms: number }, then?: { ms: number }) => now.ms - (then?.ms ?? 0);
  const byName = new Map<string, number>();
  for (const [pid, p] of after.processes) byName.set(p.name, (byName.get(p.name) ?? 0) + spent(p, before.processes.get(pid)));
  // Each name's main threads: a page's scripts and the host's UI run there, one at a time.
  const main = new Map<string, number>();
  let busiest = 0;
  for (const [tid, t] of after.threads) {
    const name = after.processes.get(t.pid)?.name ?? '?';
    const ms = spent(t, before.threads.get(tid));
    if (tid === t.pid) main.set(name, (main.get(name) ?? 0) + ms);
    else if (name === host) busiest = Math.max(busiest, ms);
  }
  const s = (ms: number) => (ms / 1000).toFixed(1);
  return [...byName]
    .filter(([, ms]) => ms >= 100)
    .sort((a, b) => b[1] - a[1])
    .map(([n, ms]) =>
      n === host
        ? `${n} ${s(ms)} (UI thread ${s(main.get(n) ?? 0)}, busiest other thread ${s(busiest)})`
        : `${n} ${s(ms)} (main thread ${s(main.get(n) ?? 0)})`,
    )
    .join(', ');
}

export function totals(ps: readonly ProcessMemory[]): { rssMiB: number; pssMiB: number } {
  return {
    rssMiB: ps.reduce((n, p) => n + p.rssKiB, 0) / 1024,
    pssMiB: ps.reduce((n, p) => n + p.pssKiB, 0) / 1024,
  };
}

/** One line per run: total RSS and PSS, then PSS by process name. */
export function memoryLine(label: string, ps: readonly ProcessMemory[]): string {
  const t = totals(ps);
  const byName = new Map<string, number>();
  for (const p of ps) byName.set(p.name, (byName.get(p.name) ?? 0) + p.pssKiB);
  const parts = [...byName].map(([n, k]) => `${n} ${(k / 1024).toFixed(0)}`).join(', ');
  return `${label.padEnd(44)} RSS ${t.rssMiB.toFixed(0).padStart(5)} MiB   PSS ${t.pssMiB.toFixed(0).padStart(5)} MiB   (PSS MiB: ${parts})`;
}

/**
 * The bare WebKitGTK program (bench/host/bare_webview.cpp) on the same display, measured
 * once its page has loaded and it has had `settleMs` to finish starting.
 */
export async function bareWindowMemory(display: string, settleMs = 2000): Promise<ProcessMemory[]> {
  const binary = resolve(__dirname, '../../build/bench/host/bench-bare-webview');
  const runtimeDir = mkdtempSync(join(tmpdir(), 'orvani-bench-bare-run-'));
  const dataDir = mkdtempSync(join(tmpdir(), 'orvani-bench-bare-data-'));
  const child = spawn(binary, ['--data-dir', dataDir], {
    detached: true,
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, DISPLAY: display, XDG_RUNTIME_DIR: runtimeDir, NO_AT_BRIDGE: '1', DBUS_SESSION_BUS_ADDRESS: `unix:path=${runtimeDir}/none` },
  });
  try {
    await new Promise<void>((res, rej) => {
      let err = '';
      const t = setTimeout(() => rej(new Error(`bare window did not load: ${err}`)), 60000);
      child.stderr!.on('data', (d: Buffer) => {
        err += d.toString();
        if (err.includes('first page loaded')) {
          clearTimeout(t);
          res();
        }
      });
      child.once('exit', () => rej(new Error(`bare window exited: ${err}`)));
    });
    await new Promise((r) => setTimeout(r, settleMs));
    return memoryOfRun(runtimeDir);
  } finally {
    try {
      process.kill(-child.pid!, 'SIGTERM');
    } catch {
      /* gone already */
    }
    await new Promise((r) => (child.exitCode !== null ? r(undefined) : child.once('exit', r)));
    rmSync(runtimeDir, { recursive: true, force: true });
    rmSync(dataDir, { recursive: true, force: true });
  }
}
