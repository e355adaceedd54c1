// Updates in the real host against the stand-in's download host: the check, the silent
// download, the banner, refusals of bad releases, and "Restart now" in an installed copy.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import {
  chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, symlinkSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { handles, inView, waitForShopSidebar } from './backOffice';
import { startDemoBackend, type DemoBackend } from './backend';
import { setOnline, signIn, waitFor } from './cashier';
import { HOST_BINARY, ROOT, freePort, startCounter, startDisplay, type Counter, type Display } from './harness';

const RUNNING = '0.3.22';
const NEWER = '0.3.23';
const BANNER = '[data-testid=update-banner]';

let display: Display;
let backend: DemoBackend;
const work = mkdtempSync(join(tmpdir(), 'orvani-e2e-updates-'));
const releaseDir = join(work, 'release');

beforeAll(async () => {
  display = await startDisplay();
  backend = await startDemoBackend();
  // A real newer program, built, packed and signed by the release script (once per build
  // folder; later runs only relink when something changed). Never a synchronous child:
  // the stand-in runs in this process and must keep answering.
  await promisify(execFile)(
    join(ROOT, 'scripts/release.sh'),
    ['--version', NEWER, '--key', join(ROOT, 'dev-backend/fixtures/update-signing.key'),
     '--base-url', `${backend.backOfficeUrl}/releases`, '--out', releaseDir, '--reuse-ui',
     '--build-dir', join(ROOT, 'build/e2e-release')],
    { cwd: ROOT, env: { ...process.env, JOBS: '1' }, maxBuffer: 64 * 1024 * 1024 },
  );
}, 20 * 60_000);
afterAll(async () => {
  await backend?.stop();
  await display?.stop();
  rmSync(work, { recursive: true, force: true });
});

// A host failure crosses the channel as {kind, message}.
const failureMessage = (error?: string): string => JSON.parse(error ?? '{}').message ?? '';
const bannerText = (c: Counter) =>
  c.run<string | null>(`const b = document.querySelector(arguments[0]); return b ? b.textContent : null`, BANNER);

/**
 * Waits for the page's check after `seen` manifest requests, then checks once more: the
 * counter's checks share one worker, so when ours answers, the page's has answered too.
 */
async function pageChecked(c: Counter, seen: number) {
  await waitFor('the page to check for updates', async () => backend.releases.hits.manifest, (n) => n > seen);
  await c.invoke('plugin:updater|check');
}

/** Loads the page again, so the banner mounts and checks at once. */
async function recheck(c: Counter) {
  const seen = backend.releases.hits.manifest;
  await c.run('location.reload()');
  await waitFor('the page to check for updates', async () => backend.releases.hits.manifest, (n) => n > seen);
}

/** The counter's own check and download, called as the page calls them. */
async function checkAndDownload(c: Counter) {
  const found = await c.invoke('plugin:updater|check');
  if (!found.ok) return { found };
  const rid = (found.value as { rid: number } | null)?.rid;
  return { found, download: rid === undefined ? undefined : await c.invoke('plugin:updater|download', { rid }) };
}

describe('a counter run from the build folder', () => {
  let counter: Counter;
  beforeAll(async () => {
    backend.releases.clear();
    const seen = backend.releases.hits.manifest;
    counter = await startCounter({ display: display.display, env: backend.counterEnv });
    await pageChecked(counter, seen);
  });
  afterAll(async () => {
    await counter?.stop();
  });

  it('is offered the version it runs: nothing happens', async () => {
    backend.releases.publish({ version: RUNNING, archive: Buffer.from('the same version') });
    const files = backend.releases.hits.files;
    await recheck(counter);
    // the counter's check and ours share one worker: ours answers after the page's
    expect(await checkAndDownload(counter)).toEqual({ found: { ok: true, value: null } });
    expect(backend.releases.hits.files).toBe(files);
    expect(await bannerText(counter)).toBeNull();
  });

  it('is offered an empty version text: the check fails and nothing shows', async () => {
    backend.releases.publish({ version: '', archive: Buffer.from('no version') });
    const files = backend.releases.hits.files;
    await recheck(counter);
    const { found } = await checkAndDownload(counter);
    expect(found.ok).toBe(false);
    expect(failureMessage(found.error)).toContain('manifest version is not a version: ""');
    expect(backend.releases.hits.files).toBe(files);
    expect(await bannerText(counter)).toBeNull();
  });

  it.each([
    ['signature', 'the signature does not match the file'],
    ['archive', 'the signature does not match the file'],
    ['truncated', 'the signature does not match the file'],
    ['key', 'signed with another key (', 'expected 485FD793BC8F6DA3)'],
  ] as const)('refuses a release with a bad %s and shows nothing', async (flaw, ...reason) => {
    backend.releases.publish({ version: NEWER, archive: Buffer.from(`release with a bad ${flaw}`.repeat(100)), flaw });
    const files = backend.releases.hits.files;
    await recheck(counter);
    const { found, download } = await checkAndDownload(counter);
    expect(found.ok).toBe(true);
    expect(download?.ok).toBe(false);
    expect(failureMessage(download?.error)).toMatch(`release ${NEWER}: ${reason[0]}`);
    for (const part of reason) expect(failureMessage(download?.error)).toContain(part);
    // the page's download and ours both fetched the file; the page's failed first
    expect(backend.releases.hits.files).toBe(files + 2);
    expect(await bannerText(counter)).toBeNull();
  });

  it('downloads a newer signed release silently, shows the banner above both screens, and survives a failed install', async () => {
    const archive = Buffer.from('x'.repeat(600 * 1024));
    backend.releases.publish({ version: NEWER, archive });
    await recheck(counter);
    await waitFor('the banner', () => bannerText(counter), (t) => t !== null);
    expect(await bannerText(counter)).toBe(`Update ready (v${NEWER}) — restart to apply.Restart now`);
    const look = await counter.run<Record<string, string>>(
      `const b = document.querySelector(arguments[0]); const s = getComputedStyle(b);
       const k = getComputedStyle(b.querySelector('button')); const r = b.getBoundingClientRect();
       const below = document.querySelector('.signin-heading').getBoundingClientRect();
       return { bg: s.backgroundColor, color: s.color, border: s.borderBottom, top: String(r.top),
                width: String(r.width), window: String(innerWidth), headingBelow: String(below.top >= r.bottom),
                button: k.backgroundColor, buttonColor: k.color, weight: k.fontWeight, radius: k.borderRadius,
                label: b.querySelector('button').textContent };`,
      BANNER,
    );
    expect(look).toEqual({
      bg: 'rgba(52, 54, 122, 0.1)',
      color: 'rgb(52, 54, 122)',
      border: '1px solid rgb(228, 230, 240)',
      top: '0',
      width: look.window,
      window: look.window,
      headingBelow: 'true',
      button: 'rgb(52, 54, 122)',
      buttonColor: 'rgb(255, 255, 255)',
      weight: '600',
      radius: '8px',
      label: 'Restart now',
    });
    await counter.screenshot('update-banner-sign-in');

    // The progress channel: start with the length, chunks that add up to it, finish.
    const messages = await counter.runAsync<{ kind: string; contentLength?: number; chunkLength?: number }[]>(
      `const done = arguments[arguments.length - 1];
       const h = window.webkit.messageHandlers.orvani;
       const seen = []; const prev = window.__orvaniChannel;
       window.__orvaniChannel = (id, m) => { if (id === 4242) seen.push(JSON.parse(m)); else prev(id, m); };
       h.postMessage(JSON.stringify({ cmd: 'plugin:updater|check', args: {} }))
         .then((r) => h.postMessage(JSON.stringify({ cmd: 'plugin:updater|download',
                                                     args: { rid: JSON.parse(r).rid, onEvent: { channel: 4242 } } })))
         .then(() => setTimeout(() => { window.__orvaniChannel = prev; done(seen); }, 100),
               (e) => done([{ kind: 'failed: ' + e.message }]));`,
    );
    expect(messages[0]).toEqual({ kind: 'start', contentLength: archive.length });
    expect(messages.at(-1)).toEqual({ kind: 'finish' });
    const chunks = messages.slice(1, -1);
    expect(chunks.every((m) => m.kind === 'chunk')).toBe(true);
    expect(chunks.reduce((n, m) => n + (m.chunkLength ?? 0), 0)).toBe(archive.length);

    // The banner stays for the life of the page, above the counter too.
    // A private network namespace has no route out, which the webview reports as offline.
    await setOnline(counter, true);
    await signIn(counter, backend.demo.email, backend.demo.password);
    expect(await bannerText(counter)).toContain(`Update ready (v${NEWER})`);
    expect(
      await counter.run<boolean>(
        `return document.querySelector(arguments[0]).getBoundingClientRect().bottom <=
                document.querySelector('[data-testid=counter]').getBoundingClientRect().top`,
        BANNER,
      ),
    ).toBe(true);
    await counter.screenshot('update-banner-counter');

    // A back-office section beside the sidebar sits below the banner, never over it.
    await waitForShopSidebar(counter);
    const main = await counter.call('GET', '/window');
    const pane = (await waitFor('the back-office pane', () => handles(counter), (h) => h.length > 1)).find(
      (h) => h !== main,
    )!;
    await counter.click('[data-testid=sidebar] button[data-view="inventory"]');
    const band = await counter.run<number>(
      `return Math.ceil(document.querySelector(arguments[0]).getBoundingClientRect().bottom)`,
      BANNER,
    );
    expect(band).toBeGreaterThan(20);
    const [mainWidth, mainHeight] = await counter.run<number[]>('return [innerWidth, innerHeight]');
    await waitFor(
      'the pane below the banner',
      () => inView(counter, pane, main, () => counter.run<[number, number, string]>(
        'return [innerWidth, innerHeight, document.visibilityState]')),
      ([w, h, v]) => w === mainWidth - 248 && h === mainHeight - band && v === 'visible',
    );
    await counter.screenshot('update-banner-back-office');

    // This copy is not an installed one: the install fails and the banner goes.
    await counter.click(`${BANNER} button`);
    await waitFor('the banner to go', () => bannerText(counter), (t) => t === null);
    expect(await counter.invoke('plugin:app|version')).toEqual({ ok: true, value: RUNNING });
  });
});

/** Processes whose executable lies under `dir`. */
function processesUnder(dir: string): { pid: number; exe: string }[] {
  const found: { pid: number; exe: string }[] = [];
  for (const p of readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const exe = readlinkSync(`/proc/${p}/exe`);
      if (exe.startsWith(dir + '/')) found.push({ pid: Number(p), exe });
    } catch {
      /* gone, or not ours to read */
    }
  }
  return found;
}

/** A second WebDriver attached to a counter that is already running. */
async function attach(inspector: string) {
  const port = await freePort();
  const driver: ChildProcess = spawn('dbus-run-session', ['--', 'WebKitWebDriver', `--port=${port}`, `--target=${inspector}`], {
    detached: true,
    stdio: 'ignore',
  });
  const base = `http://127.0.0.1:${port}`;
  const call = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = (await res.json()) as { value: any };
    if (!res.ok) throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  await waitFor('the second driver', () => call('GET', '/status'), () => true, 15000);
  const session = await waitFor(
    'a session on the restarted counter',
    () => call('POST', '/session', { capabilities: { alwaysMatch: { browserName: 'orvani-counter' } } }),
    (s) => typeof s?.sessionId === 'string',
    30000,
  );
  return {
    run: <T>(script: string, ...args: unknown[]) =>
      call('POST', `/session/${session.sessionId}/execute/async`, { script, args }) as Promise<T>,
    stop: () => {
      if (driver.pid) process.kill(-driver.pid, 'SIGKILL');
    },
  };
}

describe('an installed counter', () => {
  const root = join(work, 'installed');
  let counter: Counter;
  let archive: Buffer;
  // An X server of its own: on the shared one, a counter started right after the
  // counter above now and then never got past connecting to it.
  let screen: Display;

  beforeAll(async () => {
    screen = await startDisplay();
    // The layout a package lays down: one version folder and the link the launcher starts.
    mkdirSync(join(root, 'versions', RUNNING), { recursive: true });
    copyFileSync(HOST_BINARY, join(root, 'versions', RUNNING, 'orvani-counter'));
    chmodSync(join(root, 'versions', RUNNING, 'orvani-counter'), 0o755);
    symlinkSync(`versions/${RUNNING}`, join(root, 'current'));
    archive = readFileSync(join(releaseDir, readdirSync(releaseDir).find((f) => f.endsWith('.tar.gz'))!));
    backend.releases.clear();
    const seen = backend.releases.hits.manifest;
    counter = await startCounter({
      display: screen.display,
      binary: join(root, 'current', 'orvani-counter'),
      env: backend.counterEnv,
    });
    await pageChecked(counter, seen);
  });
  afterAll(async () => {
    await counter?.stop();
    await screen?.stop();
  });

  it('never installs a tampered archive', async () => {
    backend.releases.publish({ version: NEWER, archive, flaw: 'archive' });
    await recheck(counter);
    const { download } = await checkAndDownload(counter);
    expect(download?.ok).toBe(false);
    expect(await bannerText(counter)).toBeNull();
    expect(readlinkSync(join(root, 'current'))).toBe(`versions/${RUNNING}`);
    expect(readdirSync(join(root, 'versions'))).toEqual([RUNNING]);
  });

  it('"Restart now" replaces the program, and the new one answers with its version', async () => {
    backend.releases.serveFolder(releaseDir);
    await recheck(counter);
    await waitFor('the banner', () => bannerText(counter), (t) => t !== null, 30000);
    expect(await bannerText(counter)).toBe(`Update ready (v${NEWER}) — restart to apply.Restart now`);
    const [running] = processesUnder(join(root, 'versions', RUNNING));
    expect(running).toBeDefined();

    const checks = backend.releases.hits.manifest;
    await counter.click(`${BANNER} button`);
    // The same process now runs the new program, from the new version's folder.
    await waitFor(
      'the new program',
      async () => readlinkSync(`/proc/${running.pid}/exe`),
      (exe) => exe === join(root, 'versions', NEWER, 'orvani-counter'),
      30000,
    );
    expect(readlinkSync(join(root, 'current'))).toBe(`versions/${NEWER}`);
    expect(readlinkSync(join(root, 'previous'))).toBe(`versions/${RUNNING}`);
    expect(readdirSync(join(root, 'versions')).sort()).toEqual([RUNNING, NEWER]);

    const env = readFileSync(`/proc/${running.pid}/environ`, 'utf8').split('\0');
    const inspector = env.find((l) => l.startsWith('WEBKIT_INSPECTOR_SERVER='))!.split('=')[1];
    const next = await attach(inspector);
    try {
      const invoke = (cmd: string) =>
        next.run<unknown>(
          `const done = arguments[arguments.length - 1];
           window.webkit.messageHandlers.orvani.postMessage(JSON.stringify({ cmd: arguments[0], args: {} }))
             .then((r) => done(JSON.parse(r)), (e) => done('failed: ' + e.message));`,
          cmd,
        );
      expect(await invoke('plugin:app|version')).toBe(NEWER);
      // It checks at start too; the offer is now its own version, so no banner.
      await waitFor('the new program to check', async () => backend.releases.hits.manifest, (n) => n > checks);
      expect(await invoke('plugin:updater|check')).toBeNull();
      expect(
        await next.run(`arguments[arguments.length - 1](document.querySelector(arguments[0]) === null)`, BANNER),
      ).toBe(true);
    } finally {
      next.stop();
    }
  });
});
