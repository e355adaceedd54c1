import { existsSync } from 'node:fs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { startCounter, startDisplay, type Display } from './harness';

let display: Display;
const dataDir = mkdtempSync(join(tmpdir(), 'orvani-e2e-store-'));
const DB = 'sqlite:ostrevin.db';

beforeAll(async () => {
  display = await startDisplay();
});
afterAll(async () => {
  await display?.stop();
  rmSync(dataDir, { recursive: true, force: true });
});

it('the page opens the store, and what it writes is there after a restart', async () => {
  const first = await startCounter({ display: display.display, dataDir });
  try {
    await first.find('#root');
    // Nothing opens the database at start.
    expect(existsSync(join(dataDir, 'ostrevin.db'))).toBe(false);
    expect(await first.invoke('plugin:sql|load', { db: DB })).toEqual({ ok: true, value: DB });
    expect(existsSync(join(dataDir, 'ostrevin.db'))).toBe(true);
    const versions = await first.invoke('plugin:sql|select', {
      db: DB,
      query: 'SELECT version, success FROM _orvani_migrations ORDER BY version',
      values: [],
    });
    expect(versions.ok).toBe(true);
    expect(versions.value).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14].map((version) => ({ version, success: 1 })));
    const write = await first.invoke('plugin:sql|execute', {
      db: DB,
      query: 'INSERT INTO local_meta (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = $2',
      values: ['thermal_width', '58'],
    });
    expect(write.ok).toBe(true);
    // Two statements in one text are refused, not run.
    const twice = await first.invoke('plugin:sql|execute', {
      db: DB,
      query: "DELETE FROM local_meta; DELETE FROM local_meta WHERE key = 'x'",
      values: [],
    });
    expect(twice.ok).toBe(false);
  } finally {
    await first.stop();
  }

  const second = await startCounter({ display: display.display, dataDir });
  try {
    await second.find('#root');
    await second.invoke('plugin:sql|load', { db: DB });
    const read = await second.invoke('plugin:sql|select', {
      db: DB,
      query: 'SELECT value FROM local_meta WHERE key = $1',
      values: ['thermal_width'],
    });
    expect(read).toEqual({ ok: true, value: [{ value: '58' }] });
  } finally {
    await second.stop();
  }
});
