// Starting and stopping: every process the backend starts ends with it, also when
// the Node process that started it is killed.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { startDevBackend } from './index.mjs';

const MAIN = path.join(path.dirname(fileURLToPath(import.meta.url)), 'main.mjs');

const alive = (/** @type {number} */ pid) => {
  try {
    process.kill(pid, 0);
    // a zombie waiting for its parent to reap it is gone for our purposes
    return !/^\S+\s+\S+\s+Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1] ?? '');
  } catch {
    return false;
  }
};
/** Every process below `pid`. */
function descendants(/** @type {number} */ pid) {
  const rows = execFileSync('ps', ['-e', '-o', 'pid=,ppid=']).toString().trim().split('\n')
    .map((l) => l.trim().split(/\s+/).map(Number));
  /** @type {number[]} */
  const out = [];
  const walk = (/** @type {number} */ p) => {
    for (const [c, pp] of rows) if (pp === p) { out.push(c); walk(c); }
  };
  walk(pid);
  return out;
}
async function gone(/** @type {() => boolean} */ cond, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (cond()) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return cond();
}

it('stop() ends the cluster and the data API and removes the temporary directory', async () => {
  const b = await startDevBackend({ quiet: true, seed: 'empty' });
  expect(b.demo).toBeNull();
  expect((await b.sql('select count(*) as n from orgs')).rows[0].n).toBe(0);
  expect(alive(b.pids.postgres) && alive(b.pids.postgrest)).toBe(true);
  expect(fs.existsSync(b.caCertPath)).toBe(true);
  await b.stop();
  expect(alive(b.pids.postgres) || alive(b.pids.postgrest)).toBe(false);
  expect(fs.existsSync(b.tempDir)).toBe(false);
  await b.stop(); // a second stop is harmless
});

describe('npm run dev-backend', () => {
  /** Starts main.mjs and reads its JSON line. */
  async function launch() {
    const child = spawn(process.execPath, [MAIN, '--quiet'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const rl = readline.createInterface({ input: /** @type {import('node:stream').Readable} */ (child.stdout) });
    const line = await new Promise((resolve, reject) => {
      rl.once('line', resolve);
      child.once('exit', (code) => reject(new Error(`exited ${code}`)));
    });
    return { child, info: JSON.parse(/** @type {string} */ (line)) };
  }

  it('prints one JSON line with what the counter needs, and a SIGTERM stops everything', async () => {
    const { child, info } = await launch();
    expect(Object.keys(info)).toEqual(['apiUrl', 'backOfficeUrl', 'anonKey', 'email', 'phone', 'password', 'caCertPath']);
    expect(info).toMatchObject({ email: 'demo@orvani.test', phone: '+923001234567', password: 'demo-pass-123' });
    expect(info.apiUrl).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
    expect(info.backOfficeUrl).toMatch(/^https:\/\/localhost:\d+$/);
    const r = await fetch(`${info.apiUrl}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers: { apikey: info.anonKey, 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: info.email, password: info.password }),
    });
    expect(r.status).toBe(200);
    const procs = descendants(/** @type {number} */ (child.pid));
    const exit = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
    child.kill('SIGTERM');
    expect(await exit).toBe(0);
    expect(await gone(() => procs.every((p) => !alive(p)))).toBe(true);
    expect(fs.existsSync(path.dirname(info.caCertPath))).toBe(false);
  });

  it('leaves nothing behind when it is killed outright', async () => {
    const { child, info } = await launch();
    const procs = descendants(/** @type {number} */ (child.pid));
    expect(procs.length).toBeGreaterThanOrEqual(4);
    child.kill('SIGKILL');
    expect(await gone(() => procs.every((p) => !alive(p)))).toBe(true);
    expect(await gone(() => !fs.existsSync(path.dirname(info.caCertPath)))).toBe(true);
  });
});
