// Held bills in the real host: two carts held by keyboard while a third customer is
// served, a restart, a recall that is saved; a kill right after holding loses nothing; and
// held bills stay through a sign-out and go with the shop, as its catalog does.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, expect, it, onTestFailed } from 'vitest';
import { startDemoBackend, type DemoBackend } from './backend';
import { addByName, cartBatches, ENTER, ESCAPE, F9, localRows, press, signIn, waitFor } from './cashier';
import { startCounter, startDisplay, type Counter, type Display } from './harness';

const F10 = '\uE03A';
const F11 = '\uE03B';
const ARROW_UP = '\uE013';

let display: Display;
let backend: DemoBackend;
let dataDir: string;
let runtimeDir: string;
let pdfDir: string;
let counter: Counter | null = null;

const env = () => backend.counterEnv;

async function start(): Promise<Counter> {
  // Receipts go to files: a print window would take the keys meant for the counter.
  counter = await startCounter({ display: display.display, dataDir, runtimeDir, env: env(), extraArgs: ['--print-to-pdf', pdfDir] });
  return counter;
}

const receipts = () => readdirSync(pdfDir).filter((f) => f.endsWith('.pdf')).length;
const cartRows = (c: Counter) => c.run<number>(`return document.querySelectorAll('[data-testid=cart-row]').length`);
const heldRows = (c: Counter) =>
  c.run<string[]>(`return [...document.querySelectorAll('[data-testid=held-row] .held-label')].map((e) => e.textContent)`);

/** F10, an optional label, Enter; done once the counter is empty again. */
async function holdByKeyboard(c: Counter, label: string) {
  await press(c, F10);
  await c.find('[data-testid=hold-label]');
  if (label !== '') await c.type('[data-testid=hold-label]', label);
  await press(c, ENTER);
  await waitFor('cart emptied by the hold', () => cartRows(c), (n) => n === 0);
}

/** The counter processes started on this test's data folder, found by their own arguments. */
function counterPids(): number[] {
  const pids: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (args[0].endsWith('orvani-counter') && args.includes(dataDir)) pids.push(Number(entry));
    } catch {
      /* gone meanwhile */
    }
  }
  return pids;
}

beforeAll(async () => {
  display = await startDisplay();
  backend = await startDemoBackend();
  dataDir = mkdtempSync(join(tmpdir(), 'orvani-e2e-held-'));
  runtimeDir = mkdtempSync(join(tmpdir(), 'orvani-e2e-held-run-'));
  pdfDir = mkdtempSync(join(tmpdir(), 'orvani-e2e-held-pdf-'));
});

beforeEach((ctx) => {
  onTestFailed(async () => {
    await counter?.screenshot(`failed-held-${ctx.task.name.slice(0, 30).replace(/\W+/g, '-')}`);
  });
});

afterAll(async () => {
  await counter?.stop();
  await backend?.stop();
  await display?.stop();
  for (const d of [dataDir, runtimeDir, pdfDir]) if (d) rmSync(d, { recursive: true, force: true });
});

it('holds two carts by keyboard, serves a third customer, and after a restart recalls the first and saves it', async () => {
  const c = await start();
  await signIn(c, backend.demo.email, backend.demo.password);
  await waitFor('catalog', () => localRows(c, 'SELECT COUNT(*) AS n FROM products'), (r) => Number(r[0].n) > 0);
  expect(await c.text('.key-hints')).toMatch(/F10\s*hold.*F11\s*held bills/s);

  await addByName(c, 'brufen 400', 'Brufen 400mg Tablet');
  const heldBatches = await cartBatches(c);
  await holdByKeyboard(c, 'Sana 0300');
  await addByName(c, 'panadol', 'Panadol 500mg Tablet');
  await holdByKeyboard(c, '');

  // The third customer is served while two wait.
  await addByName(c, 'panadol', 'Panadol 500mg Tablet');
  await press(c, F9);
  await waitFor('third sale saved', () => localRows(c, 'SELECT COUNT(*) AS n FROM bills'), (r) => Number(r[0].n) === 1);
  // The receipt prints a moment after the save; keys sent while it prints go astray.
  await waitFor('receipt printed', async () => receipts(), (f) => f === 1);

  await press(c, F11);
  expect(await waitFor('held list', () => heldRows(c), (r) => r.length === 2)).toEqual(['Sana 0300', 'No name']);
  await c.screenshot('held-list');
  await press(c, ESCAPE);
  await waitFor('list closed', () => c.run<number>(`return document.querySelectorAll('[data-testid=held-list]').length`), (n) => n === 0);
  await c.stop();

  const again = await start();
  await again.find('[data-testid=counter]', 20000);
  await press(again, F11);
  await waitFor('held list after restart', () => heldRows(again), (r) => r.length === 2);
  // The first row is chosen; Up at the top stays there.
  await press(again, ARROW_UP);
  await press(again, ENTER);
  await waitFor('recalled cart', () => cartBatches(again), (b) => b.length > 0);
  expect(await cartBatches(again)).toEqual(heldBatches);
  const [line] = await localRows(again, 'SELECT sale_price_minor FROM batches WHERE id = $1', [heldBatches[0]]);
  await press(again, F9);
  await waitFor('recalled sale saved', () => localRows(again, 'SELECT COUNT(*) AS n FROM bills'), (r) => Number(r[0].n) === 2);
  await waitFor('recalled receipt printed', async () => receipts(), (f) => f === 2);
  const [bill] = await localRows(
    again,
    'SELECT b.total_minor, l.qty FROM bills b JOIN bill_lines l ON l.bill_id = b.id ORDER BY b.created_at_utc DESC LIMIT 1',
  );
  expect(Number(bill.total_minor)).toBe(Number(line.sale_price_minor));
  expect(Number(bill.qty)).toBe(1);
  const left = await localRows(again, 'SELECT label FROM held_carts');
  expect(left).toEqual([{ label: null }]);
});

it('a kill right after holding loses no held cart', async () => {
  const c = counter!;
  await addByName(c, 'brufen 400', 'Brufen 400mg Tablet');
  await holdByKeyboard(c, 'Kill test');
  const pids = counterPids();
  expect(pids.length).toBeGreaterThan(0);
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  await c.stop();
  // A kill lands some time after it is sent; a start while the old program still holds
  // its single-instance place would hand itself over to it.
  await waitFor('the killed counter gone', async () => counterPids(), (p) => p.length === 0);

  const again = await start();
  await again.find('[data-testid=counter]', 20000);
  await press(again, F11);
  expect(await waitFor('held list after the kill', () => heldRows(again), (r) => r.length === 2)).toEqual(['No name', 'Kill test']);
  await again.screenshot('held-after-kill');
  await press(again, ESCAPE);
});

it('held bills stay through a sign-out, are the holder’s own, and go with the shop when another shop signs in', async () => {
  const c = counter!;
  const count = async (query: string, values: unknown[] = []) => Number((await localRows(c, query, values))[0].n);
  const heldNow = () => count('SELECT COUNT(*) AS n FROM held_carts');
  const shopProducts = () => count('SELECT COUNT(*) AS n FROM products WHERE org_id = $1', [backend.demo.orgId]);
  const listOnce = async () => {
    await press(c, F11);
    await c.find('[data-testid=held-list]');
    const rows = await heldRows(c);
    await press(c, ESCAPE);
    return rows;
  };
  const signOut = async () => {
    await c.click('[data-testid=sign-out]');
    await c.find('input[name=password]', 20000);
  };
  expect(await heldNow()).toBe(2);

  await signOut();
  expect([await heldNow(), (await shopProducts()) > 0]).toEqual([2, true]);

  // Another cashier of the same shop sees none of them.
  await signIn(c, backend.demo.cashier.email, backend.demo.cashier.password);
  expect(await listOnce()).toEqual([]);
  await signOut();

  await signIn(c, backend.demo.email, backend.demo.password);
  expect(await listOnce()).toEqual(['No name', 'Kill test']);
  await signOut();

  // The owner of another shop signs in here: the first shop's catalog and held bills go together.
  await signIn(c, backend.demo.second.email, backend.demo.second.password);
  await waitFor('the first shop’s data cleared', async () => [await heldNow(), await shopProducts()], ([h, p]) => h === 0 && p === 0);
  await c.screenshot('held-after-change-of-shop');
});
