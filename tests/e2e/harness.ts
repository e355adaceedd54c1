// Drives the real counter under Xvfb through WebKit's WebDriver. Every process started
// here is ended by `stop()`, also when a test fails half-way.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, mkdirSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const ROOT = resolve(__dirname, '../..');
export const HOST_BINARY = join(ROOT, 'build/host/orvani-counter');
export const ARTIFACTS = join(ROOT, 'artifacts');

export function freePort(): Promise<number> {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.once('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const port = (srv.address() as { port: number }).port;
      srv.close(() => res(port));
    });
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function killGroup(child: ChildProcess | undefined, signal: NodeJS.Signals = 'SIGTERM') {
  // The group, not the leader: the counter the driver started may outlive the driver.
  if (!child?.pid) return;
  try {
    process.kill(-child.pid, signal);
  } catch {
    /* already gone */
  }
}

/** True once no process of the child's group is left (the counter included, which the
 * driver started): the next program on the same data folder must not meet its lock. */
async function groupGone(child: ChildProcess | undefined, ms: number): Promise<boolean> {
  if (!child?.pid) return true;
  const end = Date.now() + ms;
  for (;;) {
    try {
      process.kill(-child.pid, 0);
    } catch {
      return true;
    }
    if (Date.now() > end) return false;
    await sleep(50);
  }
}

async function waitExit(child: ChildProcess | undefined, ms: number) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  await Promise.race([new Promise((r) => child.once('exit', r)), sleep(ms)]);
}

export interface Display {
  display: string;
  stop(): Promise<void>;
}

/**
 * An X server of our own; `-displayfd` lets it pick a free display number. It listens on
 * the abstract socket only, which belongs to this network namespace: the named one in
 * /tmp/.X11-unix is shared with other namespaces, whose servers may take the same number
 * (their lock files come and go) and leave a counter waiting on a server that is not ours.
 */
export async function startDisplay(): Promise<Display> {
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-nolisten', 'unix', '-listen', 'local'], {
    detached: true,
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const display = await new Promise<string>((res, rej) => {
    let buf = '';
    const t = setTimeout(() => rej(new Error('Xvfb did not start')), 10000);
    xvfb.stdout!.on('data', (d: Buffer) => {
      buf += d.toString();
      const m = buf.match(/^(\d+)\n/);
      if (m) {
        clearTimeout(t);
        res(`:${m[1]}`);
      }
    });
    xvfb.once('exit', () => rej(new Error('Xvfb exited')));
  });
  return {
    display,
    async stop() {
      killGroup(xvfb);
      await waitExit(xvfb, 3000);
      killGroup(xvfb, 'SIGKILL');
    },
  };
}

export interface CounterOptions {
  display: string;
  /** The program to start; the build's own unless given (an installed copy, say). */
  binary?: string;
  dataDir?: string;
  runtimeDir?: string;
  extraArgs?: string[];
  env?: Record<string, string>;
}

export interface Counter {
  dataDir: string;
  runtimeDir: string;
  env: NodeJS.ProcessEnv;
  /** A raw WebDriver call against this session. */
  call(method: string, path: string, body?: unknown): Promise<any>;
  find(css: string, timeoutMs?: number): Promise<string>;
  findAll(css: string): Promise<string[]>;
  click(css: string): Promise<void>;
  type(css: string, text: string): Promise<void>;
  text(css: string): Promise<string>;
  waitForText(css: string, pattern: RegExp | string, timeoutMs?: number): Promise<string>;
  run<T = unknown>(script: string, ...args: unknown[]): Promise<T>;
  runAsync<T = unknown>(script: string, ...args: unknown[]): Promise<T>;
  /** Calls a host command from the page, answering {ok, value} or {ok: false, error}. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<{ ok: boolean; value?: unknown; error?: string }>;
  screenshot(name: string): Promise<string>;
  stop(): Promise<void>;
}

/** Starts WebKitWebDriver (in its own D-Bus session) and the counter through it. */
export async function startCounter(opts: CounterOptions): Promise<Counter> {
  const binary = opts.binary ?? HOST_BINARY;
  if (!existsSync(binary)) throw new Error(`${binary} is missing: run make build`);
  const dataDir = opts.dataDir ?? mkdtempSync(join(tmpdir(), 'orvani-e2e-data-'));
  const ownData = !opts.dataDir;
  const runtimeDir = opts.runtimeDir ?? mkdtempSync(join(tmpdir(), 'orvani-e2e-run-'));
  const ownRuntime = !opts.runtimeDir;
  const port = await freePort();
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    DISPLAY: opts.display,
    XDG_RUNTIME_DIR: runtimeDir,

    NO_AT_BRIDGE: '1',
    ...opts.env,
  };
  const driver = spawn('dbus-run-session', ['--', 'WebKitWebDriver', `--port=${port}`], {
    env,
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // The counter writes to what the driver was given: its words end up in a failure's message.
  let driverLog = '';
  driver.stdout!.on('data', (d: Buffer) => (driverLog += d.toString()));
  driver.stderr!.on('data', (d: Buffer) => (driverLog += d.toString()));
  const base = `http://127.0.0.1:${port}`;

  // A driver that stops answering fails the call instead of holding the test (and, in
  // stop(), every process of the counter) for ever.
  async function raw(method: string, path: string, body?: unknown, timeoutMs = 60000): Promise<any> {
    let res: Response;
    try {
      res = await fetch(base + path, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeoutMs),
      });
    } catch (e) {
      throw new Error(`WebDriver ${method} ${path}: ${String(e)}`, { cause: e });
    }
    const json = (await res.json()) as { value: any };
    if (!res.ok) {
      const v = json.value ?? {};
      throw new Error(`WebDriver ${method} ${path}: ${v.error ?? res.status} ${v.message ?? ''}`);
    }
    return json.value;
  }

  const deadline = Date.now() + 15000;
  for (;;) {
    try {
      await raw('GET', '/status');
      break;
    } catch (e) {
      if (Date.now() > deadline) {
        killGroup(driver, 'SIGKILL');
        throw new Error(`WebKitWebDriver did not start: ${String(e)} ${driverLog}`, { cause: e });
      }
      await sleep(100);
    }
  }

  let sessionId: string;
  try {
    const s = await raw('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          browserName: 'orvani-counter',
          'webkitgtk:browserOptions': {
            binary,
            args: ['--automation', '--data-dir', dataDir, ...(opts.extraArgs ?? [])],
          },
        },
      },
    });
    sessionId = s.sessionId;
  } catch (e) {
    killGroup(driver, 'SIGKILL');
    throw new Error(`${String(e)}\n${driverLog}`, { cause: e });
  }
  const sp = `/session/${sessionId}`;
  const call = (method: string, path: string, body?: unknown) => raw(method, sp + path, body);

  const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
  async function find(css: string, timeoutMs = 10000): Promise<string> {
    const end = Date.now() + timeoutMs;
    for (;;) {
      try {
        const el = await call('POST', '/element', { using: 'css selector', value: css });
        return el[ELEMENT];
      } catch (e) {
        if (Date.now() > end) throw new Error(`no element ${css}: ${String(e)}`, { cause: e });
        await sleep(100);
      }
    }
  }

  // A mouse or keyboard acts on whatever node the page shows at that moment; a node the
  // page replaced between the lookup and the action is looked up again.
  async function onElement<T>(css: string, act: (el: string) => Promise<T>): Promise<T> {
    const end = Date.now() + 10000;
    for (;;) {
      try {
        return await act(await find(css));
      } catch (e) {
        if (!String(e).includes('stale element reference') || Date.now() > end) throw e;
      }
    }
  }

  const counter: Counter = {
    dataDir,
    runtimeDir,
    env,
    call,
    find,
    async findAll(css) {
      const els = await call('POST', '/elements', { using: 'css selector', value: css });
      return (els as Record<string, string>[]).map((e) => e[ELEMENT]);
    },
    async click(css) {
      await onElement(css, (el) => call('POST', `/element/${el}/click`, {}));
    },
    async type(css, text) {
      await onElement(css, (el) => call('POST', `/element/${el}/value`, { text }));
    },
    async text(css) {
      return onElement(css, (el) => call('GET', `/element/${el}/text`));
    },
    async waitForText(css, pattern, timeoutMs = 10000) {
      const end = Date.now() + timeoutMs;
      let last = '';
      for (;;) {
        try {
          last = await counter.text(css);
          if (typeof pattern === 'string' ? last.includes(pattern) : pattern.test(last)) return last;
        } catch {
          /* not there yet */
        }
        if (Date.now() > end) throw new Error(`${css} never showed ${String(pattern)}; last: ${last}`);
        await sleep(100);
      }
    },
    run(script, ...args) {
      return call('POST', '/execute/sync', { script, args });
    },
    runAsync(script, ...args) {
      return call('POST', '/execute/async', { script, args });
    },
    invoke(cmd, args = {}) {
      return counter.runAsync(
        `const done = arguments[arguments.length - 1];
         const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvani;
         if (!h) { done({ ok: false, error: 'no channel' }); return; }
         h.postMessage(JSON.stringify({ cmd: arguments[0], args: arguments[1] }))
           .then((r) => done({ ok: true, value: r === '' ? null : JSON.parse(r) }),
                 (e) => done({ ok: false, error: String(e && e.message || e) }));`,
        cmd,
        args,
      );
    },
    async screenshot(name) {
      // Without GPU compositing WebKit takes the picture at the page's next paint, and a
      // page where nothing changes never paints again: until the picture is taken, one
      // transparent pixel changes at every frame.
      await counter.run(
        `if (!window.__shotFrame) {
           const dot = document.createElement('div');
           dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
           document.documentElement.appendChild(dot);
           let odd = false;
           const tick = () => {
             odd = !odd;
             dot.style.backgroundColor = odd ? 'rgba(255, 255, 255, 0)' : 'rgba(0, 0, 0, 0)';
             window.__shotFrame = requestAnimationFrame(tick);
           };
           window.__shotDot = dot;
           tick();
         }`,
      );
      let png: string;
      try {
        png = await call('GET', '/screenshot');
      } finally {
        await counter
          .run('cancelAnimationFrame(window.__shotFrame); window.__shotDot.remove(); window.__shotFrame = 0;')
          .catch(() => undefined);
      }
      mkdirSync(ARTIFACTS, { recursive: true });
      const file = join(ARTIFACTS, `${name}.png`);
      writeFileSync(file, Buffer.from(png as string, 'base64'));
      return file;
    },
    async stop() {
      try {
        await raw('DELETE', sp, undefined, 10000);
      } catch {
        /* the program may be gone already */
      }
      killGroup(driver);
      if (!(await groupGone(driver, 5000))) {
        killGroup(driver, 'SIGKILL');
        await groupGone(driver, 5000);
      }
      if (ownData) rmSync(dataDir, { recursive: true, force: true });
      if (ownRuntime) rmSync(runtimeDir, { recursive: true, force: true });
    },
  };
  return counter;
}
