import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { HOST_BINARY, startCounter, startDisplay, type Counter, type Display } from './harness';

describe('the counter host', () => {
  let display: Display;
  let counter: Counter;

  beforeAll(async () => {
    display = await startDisplay();
    counter = await startCounter({ display: display.display });
    await counter.waitForText('.signin-heading', 'Sign in');
  });
  afterAll(async () => {
    await counter?.stop();
    await display?.stop();
  });

  it('shows the carried page in a window titled "Orvani Counter"', async () => {
    expect(await counter.call('GET', '/title')).toBe('Orvani Counter');
    expect(await counter.call('GET', '/url')).toBe('app://localhost/index.html');
    const size = await counter.run<{ w: number; h: number }>('return { w: innerWidth, h: innerHeight }');
    expect(size).toEqual({ w: 1100, h: 750 });
    // The stylesheet comes from the executable too.
    const bg = await counter.run<string>('return getComputedStyle(document.documentElement).backgroundColor');
    expect(bg).toBe('rgb(246, 247, 251)');
    await counter.screenshot('host-first-page');
  });

  it('takes a picture of a page where nothing changes any more', async () => {
    // No caret blinks and no frame is owed: without GPU compositing nothing paints again.
    await counter.runAsync(
      `const done = arguments[arguments.length - 1];
       document.activeElement?.blur();
       requestAnimationFrame(() => requestAnimationFrame(() => done()));`,
    );
    const shots = [await counter.screenshot('host-still-page'), await counter.screenshot('host-still-page-again')];
    for (const shot of shots) {
      expect(Number(execFileSync('convert', [shot, '-format', '%k', 'info:'], { encoding: 'utf8' }))).toBeGreaterThan(1);
    }
  });

  it('cannot be made smaller than 960 × 640', async () => {
    await counter.call('POST', '/window/rect', { width: 500, height: 300 });
    const size = await counter.run<{ w: number; h: number }>('return { w: innerWidth, h: innerHeight }');
    expect(size.w).toBeGreaterThanOrEqual(960);
    expect(size.h).toBeGreaterThanOrEqual(640);
    await counter.call('POST', '/window/rect', { width: 1200, height: 800 });
    const bigger = await counter.run<{ w: number; h: number }>('return { w: innerWidth, h: innerHeight }');
    expect(bigger).toEqual({ w: 1200, h: 800 });
  });

  it('answers commands from its own page, by exact name', async () => {
    expect(await counter.invoke('plugin:app|version')).toEqual({ ok: true, value: '0.3.22' });
    expect(await counter.invoke('plugin:app|identifier')).toEqual({ ok: true, value: 'com.ostrevin.desktop' });
    const missing = await counter.invoke('show_back_offic', { url: 'https://localhost/' });
    expect(missing.ok).toBe(false);
    // A failure crosses the channel with its kind beside the message.
    expect(JSON.parse(missing.error!)).toEqual({ kind: 'not_found', message: 'command show_back_offic not found' });
  });

  it('answers a message nested 100,000 deep and a session read without a key, and goes on answering', async () => {
    const answers = await counter.runAsync<string[]>(`
      const done = arguments[arguments.length - 1];
      const h = window.webkit.messageHandlers.orvani;
      const deep = '['.repeat(100000) + ']'.repeat(100000);
      const bodies = ['{"cmd":"plugin:app|version","args":' + deep + '}', '{"cmd":"plugin:sql|select","args":{"values":' + deep + '}}',
        '{"cmd":"session_get","args":{}}', '{"cmd":"session_get","args":{"key":["x"]}}'];
      Promise.all(bodies.map((b) => h.postMessage(b).then((r) => 'ok ' + r, (e) => String(e && e.message || e)))).then(done);`);
    expect(answers.map((a) => JSON.parse(a))).toEqual([
      { kind: 'invalid_args', message: 'invalid args: the message nests deeper than 64 levels' },
      { kind: 'invalid_args', message: 'invalid args: the message nests deeper than 64 levels' },
      { kind: 'invalid_args', message: 'invalid args: key must be a non-empty string' },
      { kind: 'invalid_args', message: 'invalid args: key must be a non-empty string' },
    ]);
    expect(await counter.invoke('plugin:app|version')).toEqual({ ok: true, value: '0.3.22' });
  });

  it("the page cannot turn off the store's journal", async () => {
    expect((await counter.invoke('plugin:sql|load', { db: 'sqlite:ostrevin.db' })).ok).toBe(true);
    const off = await counter.invoke('plugin:sql|execute', { db: 'sqlite:ostrevin.db', query: 'PRAGMA journal_mode = OFF', values: [] });
    expect(JSON.parse(off.error!).kind).toBe('denied');
    const mode = await counter.invoke('plugin:sql|select', { db: 'sqlite:ostrevin.db', query: 'PRAGMA journal_mode', values: [] });
    expect(mode.value).toEqual([{ journal_mode: 'wal' }]);
  });

  it('delivers events the page emits back to its listeners', async () => {
    const got = await counter.runAsync(`
      const done = arguments[arguments.length - 1];
      const h = window.webkit.messageHandlers.orvani;
      const seen = [];
      const prev = window.__orvaniEvent;
      window.__orvaniEvent = (e, p) => { seen.push([e, JSON.parse(p)]); };
      h.postMessage(JSON.stringify({ cmd: 'plugin:event|listen', args: { event: 'ping' } }))
        .then(() => h.postMessage(JSON.stringify({ cmd: 'plugin:event|emit', args: { event: 'ping', payload: { n: 1 } } })))
        .then(() => setTimeout(() => { window.__orvaniEvent = prev; done(seen); }, 200));`);
    expect(got).toEqual([['ping', { n: 1 }]]);
  });

  it('keeps other origins out of the main view and refuses popups', async () => {
    const opened = await counter.run('return window.open("https://example.invalid/") === null');
    expect(opened).toBe(true);
    await counter.run('location.href = "http://127.0.0.1:9/page"');
    await new Promise((r) => setTimeout(r, 500));
    expect(await counter.call('GET', '/url')).toBe('app://localhost/index.html');
    expect((await counter.call('GET', '/window/handles')).length).toBe(1);
  });

  it('a second start opens no second window and ends at once', async () => {
    const second = spawn(HOST_BINARY, ['--data-dir', counter.dataDir], { env: counter.env, stdio: 'ignore' });
    const code = await new Promise<number | null>((res) => {
      const t = setTimeout(() => {
        second.kill('SIGKILL');
        res(null);
      }, 10000);
      second.once('exit', (c) => {
        clearTimeout(t);
        res(c);
      });
    });
    expect(code).toBe(0);
    expect((await counter.call('GET', '/window/handles')).length).toBe(1);
    expect(await counter.invoke('plugin:app|version')).toEqual({ ok: true, value: '0.3.22' });
  });

  it('a second program on the same data folder, with another runtime directory, refuses to start and says why', async () => {
    const otherRuntime = mkdtempSync(join(tmpdir(), 'orvani-e2e-run2-'));
    try {
      const second = spawn(HOST_BINARY, ['--data-dir', counter.dataDir], {
        env: { ...counter.env, XDG_RUNTIME_DIR: otherRuntime },
        stdio: ['ignore', 'ignore', 'pipe'],
      });
      let stderr = '';
      second.stderr!.on('data', (d: Buffer) => (stderr += d.toString()));
      const code = await new Promise<number | null>((res) => second.once('exit', (c) => res(c)));
      expect(code).toBe(1);
      expect(stderr).toContain('another counter is already running on the data folder');
      expect(stderr).toContain('not starting a second one');
    } finally {
      rmSync(otherRuntime, { recursive: true, force: true });
    }
    expect((await counter.call('GET', '/window/handles')).length).toBe(1);
    expect(await counter.invoke('plugin:app|version')).toEqual({ ok: true, value: '0.3.22' });
  });
});
