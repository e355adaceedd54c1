// Child processes that cannot outlive us, free loopback ports, polling.
import { spawn, execFileSync } from 'node:child_process';
import net from 'node:net';

// Runs "$@" and kills it with the given signal once our end of its stdin closes:
// on stop() and also when this Node process dies without cleaning up (even SIGKILL).
// A background job of sh starts with INT and QUIT ignored, hence env
// --default-signal; a child that outlives the signal by 5 s is killed.
// It reports the real child's pid on stdout as "watchdog-pid:<pid>".
const WATCHDOG = [
  'sig=$1; shift',
  'exec 3<&0',
  'env --default-signal "$@" 3<&- </dev/null &',
  'pid=$!',
  'echo "watchdog-pid:$pid"',
  '{ cat <&3 >/dev/null; kill -s "$sig" "$pid" 2>/dev/null; i=0;',
  '  while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done;',
  '  kill -0 "$pid" 2>/dev/null && kill -s KILL "$pid"; } &',
  'exec 3<&-',
  'wait "$pid"',
].join('\n');

// Removes the temporary directory after the parent is gone and the cluster has
// stopped. After a normal stop() the directory is already gone and this is a no-op.
const JANITOR = [
  'cat >/dev/null',
  'i=0',
  'while [ -e "$2" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done',
  'rm -rf -- "$1"',
].join('\n');

export const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;

/** @type {{uid:number,gid:number}|null} */
let postgresIds = null;
/** Numeric ids of the `postgres` OS user, which runs the cluster when we are root. */
export function postgresUser() {
  if (!postgresIds) {
    const uid = Number(execFileSync('id', ['-u', 'postgres']).toString().trim());
    const gid = Number(execFileSync('id', ['-g', 'postgres']).toString().trim());
    postgresIds = { uid, gid };
  }
  return postgresIds;
}

/**
 * Wraps argv so that it runs as the `postgres` OS user when we are root. setpriv
 * execs in place: signals reach the program itself, unlike a forking runuser,
 * which turns them into TERM and then KILL after two seconds.
 * @param {string[]} argv
 */
export function asServiceUser(argv) {
  if (!isRoot) return argv;
  return ['setpriv', '--reuid=postgres', '--regid=postgres', '--clear-groups', '--', ...argv];
}

/**
 * @typedef {object} Supervised
 * @property {number} pid pid of the program itself
 * @property {Promise<number|null>} exited resolves with the exit code
 * @property {() => string} log last lines of its output
 * @property {(timeoutMs?: number) => Promise<void>} stop
 * @property {() => void} killNow synchronous best effort, for exit handlers
 */

/**
 * Starts a long-running program under the watchdog.
 * @param {string[]} argv
 * @param {{ env?: NodeJS.ProcessEnv, cwd?: string, stopSignal?: string, onLine?: (line: string) => void }} [opts]
 * @returns {Promise<Supervised>}
 */
export function startSupervised(argv, opts = {}) {
  const child = spawn('/bin/sh', ['-c', WATCHDOG, 'watchdog', opts.stopSignal ?? 'TERM', ...argv], {
    env: opts.env ?? { PATH: process.env.PATH },
    cwd: opts.cwd,
    stdio: ['pipe', 'pipe', 'pipe'],
    // its own process group: a Ctrl-C at the terminal reaches us, and we stop the
    // children in order instead of all of them at once
    detached: true,
  });
  /** @type {string[]} */
  const lines = [];
  const keep = (/** @type {string} */ line) => {
    lines.push(line);
    if (lines.length > 60) lines.shift();
    opts.onLine?.(line);
  };
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return new Promise((resolve, reject) => {
    let pid = 0;
    let buf = '';
    child.stdout.on('data', (d) => {
      buf += d.toString();
      let i;
      while ((i = buf.indexOf('\n')) >= 0) {
        const line = buf.slice(0, i);
        buf = buf.slice(i + 1);
        if (!pid && line.startsWith('watchdog-pid:')) {
          pid = Number(line.slice('watchdog-pid:'.length));
          resolve(handle());
        } else keep(line);
      }
    });
    let ebuf = '';
    child.stderr.on('data', (d) => {
      ebuf += d.toString();
      let i;
      while ((i = ebuf.indexOf('\n')) >= 0) {
        keep(ebuf.slice(0, i));
        ebuf = ebuf.slice(i + 1);
      }
    });
    child.on('error', reject);
    exited.then((code) => {
      if (!pid) reject(new Error(`${argv[0]} did not start (exit ${code})`));
    });
    child.stdin.on('error', () => {});

    function handle() {
      // From here on the children do not keep Node alive; if Node goes, the
      // watchdog stops them.
      child.unref();
      for (const s of [child.stdin, child.stdout, child.stderr]) {
        // @ts-ignore unref exists on the pipe handles
        s._handle?.unref?.();
      }
      /** @type {Supervised} */
      const h = {
        pid,
        exited,
        log: () => lines.join('\n'),
        async stop(timeoutMs = 5000) {
          child.stdin.end();
          /** @type {NodeJS.Timeout|undefined} */
          let timer;
          const t = new Promise((r) => { timer = setTimeout(r, timeoutMs, 'timeout'); });
          const first = await Promise.race([exited, t]);
          clearTimeout(timer);
          if (first === 'timeout') {
            try { process.kill(pid, 'SIGKILL'); } catch {}
            await exited;
          }
        },
        killNow() {
          try { process.kill(pid, /** @type {NodeJS.Signals} */ ('SIG' + (opts.stopSignal ?? 'TERM'))); } catch {}
        },
      };
      return h;
    }
  });
}

/**
 * Starts a detached helper that deletes `dir` once we are gone and `waitFor` no
 * longer exists. Returns a function that releases it (after our own clean-up).
 * @param {string} dir
 * @param {string} waitFor
 */
export function startJanitor(dir, waitFor) {
  const child = spawn('/bin/sh', ['-c', JANITOR, 'janitor', dir, waitFor], {
    stdio: ['pipe', 'ignore', 'ignore'],
    detached: true,
    env: { PATH: process.env.PATH },
  });
  child.unref();
  // @ts-ignore
  child.stdin._handle?.unref?.();
  child.stdin.on('error', () => {});
  return () => child.stdin.end();
}

/**
 * Ports that were free a moment ago on 127.0.0.1, all different (they are held
 * open together, so the kernel cannot hand out one twice).
 * @param {number} n
 * @returns {Promise<number[]>}
 */
export async function freePorts(n) {
  /** @type {net.Server[]} */
  const held = [];
  try {
    for (let i = 0; i < n; i++) {
      const s = net.createServer();
      held.push(s);
      await new Promise((resolve, reject) => {
        s.once('error', reject);
        s.listen(0, '127.0.0.1', () => resolve(undefined));
      });
    }
    return held.map((s) => /** @type {net.AddressInfo} */ (s.address()).port);
  } finally {
    await Promise.all(held.map((s) => new Promise((r) => s.close(() => r(undefined)))));
  }
}

/** A port that was free a moment ago on 127.0.0.1. */
export async function freePort() {
  return (await freePorts(1))[0];
}

/**
 * Polls `probe` until it returns a truthy value.
 * @template T
 * @param {() => Promise<T>} probe
 * @param {{ timeoutMs: number, intervalMs?: number, what: string, failed?: () => string|null }} o
 * @returns {Promise<T>}
 */
export async function waitUntil(probe, o) {
  const end = Date.now() + o.timeoutMs;
  let last;
  for (;;) {
    const why = o.failed?.();
    if (why) throw new Error(`${o.what} failed: ${why}`);
    try {
      const v = await probe();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) {
      throw new Error(`${o.what} not ready after ${o.timeoutMs} ms${last ? `: ${/** @type {Error} */ (last).message}` : ''}`);
    }
    await new Promise((r) => setTimeout(r, o.intervalMs ?? 25));
  }
}
