#!/usr/bin/env node
// Host benchmarks: the counter's host against a bare WebKitGTK program
// (bench-bare-webview), side by side in one run, under an X server of our own.
//   1. Command round trips through the page→host channel: a small answer
//      (plugin:app|version against an echo) and a ~1 MB answer (a 1,000,000-character
//      SQL select against a ready-made 1 MB JSON text). Both programs are driven by
//      WebKitWebDriver and run the same timing script in their page; the two sides take
//      turns in rounds so that load from elsewhere on the machine hits both alike.
//   2. Start-up: process start until the first page has loaded, alternating runs.
// It prints figures and ratios and asserts nothing; it builds nothing either.
//
// Usage: node bench/host/run.mjs [--build DIR] [--bare PATH] [--calls N] [--big N] [--starts N] [--rounds N]
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

function parseArgs(argv) {
  const o = { build: join(ROOT, 'build'), calls: 2000, big: 30, starts: 10, rounds: 4, block: 25 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--build') o.build = resolve(next());
    else if (a === '--bare') o.bare = resolve(next());
    else if (['--calls', '--big', '--starts', '--rounds', '--block'].includes(a)) {
      const n = Number(next());
      if (!Number.isInteger(n) || n < 1) throw new Error(`${a} needs a positive whole number`);
      o[a.slice(2)] = n;
    } else throw new Error(`unknown argument ${a}`);
  }
  return o;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- processes and temporary directories: everything started here is ended here ----

const live = new Set();
const tempDirs = new Set();

function tempDir(prefix) {
  const d = mkdtempSync(join(tmpdir(), prefix));
  tempDirs.add(d);
  return d;
}

function removeDir(d) {
  rmSync(d, { recursive: true, force: true });
  tempDirs.delete(d);
}

/** Each child leads its own process group, so its WebKit helpers go with it. */
function start(cmd, args, options) {
  const child = spawn(cmd, args, { ...options, detached: true });
  live.add(child);
  child.once('exit', () => live.delete(child));
  return child;
}

const exited = (c) => c.exitCode !== null || c.signalCode !== null;

function waitExit(child, ms) {
  if (exited(child)) return Promise.resolve(true);
  return Promise.race([new Promise((r) => child.once('exit', () => r(true))), sleep(ms).then(() => false)]);
}

function signalGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    /* the whole group is gone */
  }
}

async function end(child) {
  if (!child.pid) return;
  signalGroup(child, 'SIGTERM');
  if (!(await waitExit(child, 3000))) signalGroup(child, 'SIGKILL');
  await waitExit(child, 2000);
  // Helpers that outlived their leader share its group still.
  await sleep(100);
  signalGroup(child, 'SIGKILL');
}

async function endAll() {
  await Promise.all([...live].map((c) => end(c)));
  for (const d of [...tempDirs]) removeDir(d);
}

process.on('exit', () => {
  for (const c of live) signalGroup(c, 'SIGKILL');
  for (const d of tempDirs) rmSync(d, { recursive: true, force: true });
});
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.on(sig, () => {
    endAll().finally(() => process.exit(130));
  });
}

// ---- X server ----

async function startDisplay() {
  const xvfb = start('Xvfb', ['-displayfd', '1', '-screen', '0', '2400x900x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const display = await new Promise((res, rej) => {
    let buf = '';
    const t = setTimeout(() => rej(new Error('Xvfb did not start')), 15000);
    xvfb.stdout.on('data', (d) => {
      buf += d.toString();
      const m = buf.match(/^(\d+)\n/);
      if (m) {
        clearTimeout(t);
        res(`:${m[1]}`);
      }
    });
    xvfb.once('exit', () => rej(new Error('Xvfb exited')));
    xvfb.once('error', rej);
  });
  return { display, stop: () => end(xvfb) };
}

// No session bus and no accessibility bus: nothing of theirs may outlive a run.
function envFor(display, runtimeDir, extra = {}) {
  const env = { ...process.env };
  delete env.ORVANI_TRACE_STARTUP;
  return {
    ...env,
    DISPLAY: display,
    XDG_RUNTIME_DIR: runtimeDir,
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
    NO_AT_BRIDGE: '1',
    ...extra,
  };
}

// ---- WebDriver ----

function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.once('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

/** Starts WebKitWebDriver and, through it, `binary --automation --data-dir <fresh>`. */
async function openSession(display, side) {
  const runtimeDir = tempDir('orvani-bench-run-');
  const dataDir = tempDir('orvani-bench-data-');
  const port = await freePort();
  const driver = start('WebKitWebDriver', [`--port=${port}`], {
    env: envFor(display, runtimeDir),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driver.stderr.on('data', (d) => (driverLog = (driverLog + d.toString()).slice(-4000)));
  const base = `http://127.0.0.1:${port}`;
  async function raw(method, path, body) {
    const res = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) {
      const v = json.value ?? {};
      throw new Error(`WebDriver ${method} ${path}: ${v.error ?? res.status} ${v.message ?? ''}`);
    }
    return json.value;
  }
  const close = async () => {
    try {
      if (sessionPath) await raw('DELETE', sessionPath);
    } catch {
      /* the program may have gone with its window already */
    }
    await end(driver);
    removeDir(runtimeDir);
    removeDir(dataDir);
  };
  let sessionPath = '';
  try {
    for (const deadline = Date.now() + 30000; ; ) {
      try {
        await raw('GET', '/status');
        break;
      } catch (e) {
        if (Date.now() > deadline || exited(driver)) throw new Error(`WebKitWebDriver did not start: ${e}`, { cause: e });
        await sleep(100);
      }
    }
    const s = await raw('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          browserName: side.browserName,
          'webkitgtk:browserOptions': { binary: side.binary, args: ['--automation', '--data-dir', dataDir] },
        },
      },
    });
    sessionPath = `/session/${s.sessionId}`;
    await raw('POST', `${sessionPath}/timeouts`, { script: 600000 });
    const call = (method, path, body) => raw(method, sessionPath + path, body);
    // Ready once the page has loaded and its channel is there.
    for (const deadline = Date.now() + 60000; ; ) {
      const ready = await call('POST', '/execute/sync', {
        script: `const h = window.webkit && window.webkit.messageHandlers;
                 return document.readyState === 'complete' && !!(h && h[arguments[0]]);`,
        args: [side.handler],
      }).catch(() => false);
      if (ready) break;
      if (Date.now() > deadline) throw new Error(`${side.name}: page never became ready`);
      await sleep(200);
    }
    // Side by side, never covering each other: both pages stay visible alike.
    await call('POST', '/window/rect', { x: side.windowX, y: 0 });
    return { call, close };
  } catch (e) {
    await close();
    throw new Error(`${side.name}: ${e.message}\n${driverLog}`, { cause: e });
  }
}

// The timing script, the same text for both sides. performance.now() ticks in whole
// milliseconds here, so calls are timed in blocks and each block gives one per-call figure.
const TIMED_LOOP = `
const [handler, cmd, args, calls, block, warm, done] = arguments;
const h = window.webkit.messageHandlers[handler];
(async () => {
  let last = '';
  for (let i = 0; i < warm; i++) last = await h.postMessage(JSON.stringify({ cmd, args }));
  const samples = [];
  let n = 0;
  const t0 = performance.now();
  while (n < calls) {
    const k = Math.min(block, calls - n);
    const a = performance.now();
    for (let i = 0; i < k; i++) last = await h.postMessage(JSON.stringify({ cmd, args }));
    samples.push((performance.now() - a) / k);
    n += k;
  }
  const total = performance.now() - t0;
  // Checked outside the timed part: the answer must be JSON text.
  let parsed;
  try { parsed = JSON.parse(last); } catch (e) { done({ ok: false, error: 'answer is not JSON: ' + e }); return; }
  const big = Array.isArray(parsed) && parsed[0] && typeof parsed[0].s === 'string' ? parsed[0].s.length : null;
  done({ ok: true, samples, total, calls, replyChars: last.length, bigString: big,
         visibility: document.visibilityState,
         head: last.length > 60 ? last.slice(0, 60) + '…' : last });
})().catch((e) => done({ ok: false, error: String((e && e.message) || e) }));`;

async function timed(session, side, kind, calls, block, warm) {
  const { cmd, args } = side[kind];
  const r = await session.call('POST', '/execute/async', {
    script: TIMED_LOOP,
    args: [side.handler, cmd, args, calls, block, warm],
  });
  if (!r.ok) throw new Error(`${side.name} ${kind}: ${r.error}`);
  return r;
}

// ---- figures ----

function quantile(values, q) {
  const v = [...values].sort((a, b) => a - b);
  if (v.length === 0) return NaN;
  const pos = (v.length - 1) * q;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return v[lo] + (v[hi] - v[lo]) * (pos - lo);
}
const median = (v) => quantile(v, 0.5);
const fmt = (x, digits = 3) => (Number.isFinite(x) ? x.toFixed(digits) : 'n/a');
const ratio = (a, b) => (b > 0 ? `${(a / b).toFixed(2)}x` : 'n/a');

function table(rows) {
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i]).length)));
  return rows
    .map((r) => r.map((c, i) => (i === 0 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join('  '))
    .join('\n');
}

// ---- benchmark 1: command round trips ----

async function channelBench(display, sides, o) {
  const sessions = {};
  try {
    for (const side of sides) sessions[side.name] = await openSession(display, side);
    // The real side opens its database once, outside any timing.
    for (const side of sides) {
      if (!side.setup) continue;
      const r = await sessions[side.name].call('POST', '/execute/async', {
        script: `const [handler, cmd, args, done] = arguments;
                 window.webkit.messageHandlers[handler].postMessage(JSON.stringify({ cmd, args }))
                   .then((v) => done({ ok: true, v }), (e) => done({ ok: false, error: String((e && e.message) || e) }));`,
        args: [side.handler, side.setup.cmd, side.setup.args],
      });
      if (!r.ok) throw new Error(`${side.name} ${side.setup.cmd}: ${r.error}`);
    }

    const result = {};
    for (const side of sides) result[side.name] = { small: [], big: [], smallTotal: 0, bigTotal: 0, info: {} };
    const plan = [
      { kind: 'small', calls: o.calls, block: o.block, warm: 20 },
      { kind: 'big', calls: o.big, block: 1, warm: 1 },
    ];
    for (const step of plan) {
      const per = Math.ceil(step.calls / o.rounds);
      let left = step.calls;
      for (let round = 0; left > 0; round++) {
        const n = Math.min(per, left);
        left -= n;
        // Swap who goes first each round.
        const order = round % 2 === 0 ? sides : [...sides].reverse();
        for (const side of order) {
          const r = await timed(sessions[side.name], side, step.kind, n, step.block, step.warm);
          const acc = result[side.name];
          acc[step.kind].push(...r.samples);
          acc[`${step.kind}Total`] += r.total;
          acc.info[step.kind] = { replyChars: r.replyChars, bigString: r.bigString, head: r.head, visibility: r.visibility };
        }
      }
    }
    return result;
  } finally {
    for (const s of Object.values(sessions)) await s.close();
  }
}

// ---- benchmark 2: start-up ----

async function startOnce(display, side) {
  const runtimeDir = tempDir('orvani-bench-run-');
  const dataDir = tempDir('orvani-bench-data-');
  const t0 = process.hrtime.bigint();
  const child = start(side.binary, ['--data-dir', dataDir], {
    env: envFor(display, runtimeDir, side.startEnv ?? {}),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  try {
    const selfUs = await new Promise((res, rej) => {
      let buf = '';
      const t = setTimeout(() => rej(new Error(`${side.name}: no start-up line within 60 s`)), 60000);
      child.stderr.on('data', (d) => {
        buf += d.toString();
        const m = buf.match(/first page loaded after (\d+) us/);
        if (m) {
          clearTimeout(t);
          res(Number(m[1]));
        }
      });
      child.once('exit', (code, sig) => {
        clearTimeout(t);
        rej(new Error(`${side.name} exited (${code ?? sig}) before its first page: ${buf.slice(-500)}`));
      });
      child.once('error', rej);
    });
    const wallMs = Number(process.hrtime.bigint() - t0) / 1e6;
    return { wallMs, selfMs: selfUs / 1000 };
  } finally {
    await end(child);
    removeDir(runtimeDir);
    removeDir(dataDir);
  }
}

async function startupBench(display, sides, runs) {
  const out = {};
  for (const s of sides) out[s.name] = { wall: [], self: [] };
  // One start each first, not counted: it fills the page cache for both alike.
  for (const s of sides) await startOnce(display, s);
  for (let i = 0; i < runs; i++) {
    const order = i % 2 === 0 ? sides : [...sides].reverse();
    for (const s of order) {
      const r = await startOnce(display, s);
      out[s.name].wall.push(r.wallMs);
      out[s.name].self.push(r.selfMs);
    }
  }
  return out;
}

// ---- main ----

async function main() {
  const o = parseArgs(process.argv.slice(2));
  const realBinary = join(o.build, 'host/orvani-counter');
  const bareBinary = o.bare ?? join(o.build, 'bench/host/bench-bare-webview');
  for (const b of [realBinary, bareBinary]) {
    if (!existsSync(b)) throw new Error(`${b} is missing: build it first (cmake --build ${o.build} -j2)`);
  }
  const payload = 1000000;
  const real = {
    name: 'real',
    binary: realBinary,
    browserName: 'orvani-counter',
    handler: 'orvani',
    windowX: 0,
    setup: { cmd: 'plugin:sql|load', args: { db: 'sqlite:ostrevin.db' } },
    small: { cmd: 'plugin:app|version', args: {} },
    big: {
      cmd: 'plugin:sql|select',
      args: { db: 'sqlite:ostrevin.db', query: `SELECT printf('%.*c', ${payload}, 'x') AS s`, values: [] },
    },
    startEnv: { ORVANI_TRACE_STARTUP: '1' },
  };
  const bare = {
    name: 'bare',
    binary: bareBinary,
    browserName: 'bench-bare-webview',
    handler: 'bare',
    windowX: 1200,
    small: { cmd: 'echo', args: {} },
    big: { cmd: 'big', args: {} },
  };
  const sides = [real, bare];

  console.log(`host benchmarks: ${realBinary} against ${bareBinary}`);
  console.log(`load average at start: ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  const { display, stop } = await startDisplay();
  try {
    const ch = await channelBench(display, sides, o);
    const rows = [['per call, ms', 'real p50', 'real mean', 'bare p50', 'bare mean', 'real/bare p50', 'real/bare mean']];
    for (const [kind, label] of [
      ['small', `small answer (${o.calls} calls)`],
      ['big', `~1 MB answer (${o.big} calls)`],
    ]) {
      const figs = sides.map((s) => {
        const r = ch[s.name];
        const samples = r[kind];
        const calls = kind === 'small' ? o.calls : o.big;
        return { p50: median(samples), mean: r[`${kind}Total`] / calls };
      });
      rows.push([label, fmt(figs[0].p50), fmt(figs[0].mean), fmt(figs[1].p50), fmt(figs[1].mean),
        ratio(figs[0].p50, figs[1].p50), ratio(figs[0].mean, figs[1].mean)]);
    }
    console.log('\n1. Command round trip, page → host → page (same script in both pages, '
      + `${o.rounds} alternating rounds;\n   small answers timed in blocks of ${o.block} calls, `
      + 'since performance.now() ticks in whole ms here)');
    console.log(table(rows));
    for (const s of sides) {
      const i = ch[s.name].info;
      console.log(`   ${s.name}: small answer ${i.small.head}; big answer ${i.big.replyChars} chars `
        + `(string of ${i.big.bigString}); page ${i.small.visibility}`);
    }

    const st = await startupBench(display, sides, o.starts);
    const srows = [['start-up to first page loaded, ms', 'real median', 'bare median', 'real/bare']];
    srows.push(['process spawn → line seen (driver clock)', fmt(median(st.real.wall), 1), fmt(median(st.bare.wall), 1),
      ratio(median(st.real.wall), median(st.bare.wall))]);
    srows.push(['program start → page loaded (its own clock)', fmt(median(st.real.self), 1), fmt(median(st.bare.self), 1),
      ratio(median(st.real.self), median(st.bare.self))]);
    console.log(`\n2. Start-up (${o.starts} runs each after one uncounted start, alternating, fresh data and runtime dirs)`);
    console.log(table(srows));
    for (const s of sides) {
      console.log(`   ${s.name} spawn → line, all runs: ${st[s.name].wall.map((x) => x.toFixed(0)).join(' ')}`);
    }
    console.log(`\nload average at end: ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  } finally {
    await stop();
    await endAll();
  }
}

main().then(
  () => process.exit(0),
  async (e) => {
    console.error(`host benchmarks failed: ${e instanceof Error ? e.message : e}`);
    await endAll();
    process.exit(1);
  },
);
