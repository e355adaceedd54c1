// Memory of a running WebKit program and its helper processes, told apart by the private
// runtime directory each run gets: RSS counts shared pages in every process that maps
// them, PSS splits them between those processes, so the PSS sum is the fairer total.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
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
export function memoryOfRun(runtimeDir: string): ProcessMemory[] {
  const mark = `XDG_RUNTIME_DIR=${runtimeDir}`;
  const out: ProcessMemory[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const env = read(`/proc/${entry}/environ`);
    if (env === null || !env.split('\0').includes(mark)) continue;
    const name = (read(`/proc/${entry}/comm`) ?? '?').trim();
    if (NOT_THE_PROGRAM.has(name)) continue;
    const rollup = read(`/proc/${entry}/smaps_rollup`);
    if (rollup === null) continue;
    const field = (key: string) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    out.push({ pid: Number(entry), name, rssKiB: field('Rss'), pssKiB: field('Pss') });
  }
  return out;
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
