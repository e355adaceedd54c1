// The signed-in session outlives a restart, and it is kept by the host, not in web storage.
import { statSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { startDemoBackend, type DemoBackend } from './backend';
import { signIn } from './cashier';
import { startCounter, startDisplay, type Display } from './harness';

let display: Display;
let backend: DemoBackend;
const dataDir = mkdtempSync(join(tmpdir(), 'orvani-e2e-session-'));

beforeAll(async () => {
  display = await startDisplay();
  backend = await startDemoBackend();
});
afterAll(async () => {
  await backend?.stop();
  await display?.stop();
  rmSync(dataDir, { recursive: true, force: true });
});

it('signs in with the demo account and is still signed in after a restart', async () => {
  const env = backend.counterEnv;
  const first = await startCounter({ display: display.display, dataDir, env });
  try {
    // The demo build opens on the first field and names the account the stand-in seeds.
    await first.find('input[name=username]', 20000);
    expect(await first.run<string>(`return document.activeElement?.getAttribute('name') ?? ''`)).toBe('username');
    expect(await first.run<string[]>(`return [...document.querySelectorAll('.signin-demo-value')].map((e) => e.textContent)`)).toEqual([
      backend.demo.email,
      backend.demo.password,
    ]);
    await signIn(first, backend.demo.email, backend.demo.password);
    const web = await first.run<string>('return JSON.stringify(Object.assign({}, localStorage))');
    expect(web).not.toMatch(/refresh_token|access_token/);
  } finally {
    await first.stop();
  }
  // No Secret Service under the test's private bus: a file only the user may read.
  expect(statSync(join(dataDir, 'session.json')).mode & 0o777).toBe(0o600);

  const second = await startCounter({ display: display.display, dataDir, env });
  try {
    await second.find('[data-testid=counter]', 20000);
    expect(await second.run('return document.querySelector("input[name=password]") === null')).toBe(true);
  } finally {
    await second.stop();
  }
});
