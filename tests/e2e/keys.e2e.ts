// The counter by keys alone in the real host: every function key reaches the page and
// does its step, a credit sale needs no mouse, and a saved bill stays in view, prints
// again, and is still named after a restart.
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it, onTestFailed } from 'vitest';
import { startCounter, startDisplay, type Counter, type Display } from './harness';
import {
  ENTER, F9, cartBatches, ean13, focused, inputValue, keys, localRows, press, scan, signIn, signInWithCatalog, textOf, waitFor, waitForText,
} from './cashier';
import { startDemoBackend, type DemoBackend } from './backend';

const F = (n: number) => String.fromCharCode(0xe030 + n); // WebDriver's F1…F12
const PONSTAN = ean13(100014);

let display: Display;
let backend: DemoBackend;
let counter: Counter;
let dataDir: string;
let pdfDir: string;

const pdfs = () => readdirSync(pdfDir).filter((f) => f.endsWith('.pdf'));
const checkedMethod = () =>
  counter.run<string[]>(`return [...document.querySelectorAll('[role=radio][aria-checked=true]')].map((b) => b.dataset.testid)`);

async function start() {
  counter = await startCounter({
    display: display.display,
    dataDir,
    extraArgs: ['--print-to-pdf', pdfDir],
    env: backend.counterEnv,
  });
}

async function scanIntoCart(code: string) {
  const before = (await cartBatches(counter)).length;
  await scan(counter, code);
  await waitFor('scanned item in the cart', () => counter.run<number>(
    `return [...document.querySelectorAll('[data-testid=cart-row] input')].reduce((s, i) => s + Number(i.value), 0)`,
  ), (n) => n > 0 && (before > 0 || n === 1));
}

async function emptyCart() {
  if ((await cartBatches(counter)).length === 0) return;
  await press(counter, F(12));
  await counter.find('[data-testid=clear-yes]');
  await counter.click('[data-testid=clear-yes]');
  await waitFor('cart empty', () => cartBatches(counter), (b) => b.length === 0);
}

beforeAll(async () => {
  display = await startDisplay();
  backend = await startDemoBackend();
  dataDir = mkdtempSync(join(tmpdir(), 'orvani-e2e-keys-'));
  pdfDir = mkdtempSync(join(tmpdir(), 'orvani-e2e-keys-pdf-'));
  await start();
  await signInWithCatalog(counter, backend.demo.email, backend.demo.password);
});

afterAll(async () => {
  await counter?.stop();
  await backend?.stop();
  await display?.stop();
  for (const d of [dataDir, pdfDir]) if (d) rmSync(d, { recursive: true, force: true });
});

describe('function keys', () => {
  beforeEach((ctx) => {
    onTestFailed(() => counter?.screenshot(`failed-${ctx.task.name.slice(0, 40).replace(/\W+/g, '-')}`).then(() => undefined));
  });

  it('every payment key reaches the page and picks its method; F1 and F2 go to their fields', async () => {
    await scanIntoCart(PONSTAN);
    for (const [n, method] of [[4, 'card'], [5, 'jazzcash'], [6, 'easypaisa'], [3, 'cash']] as const) {
      await press(counter, F(n));
      await waitFor(`F${n} picks ${method}`, checkedMethod, (m) => m.join() === `method-${method}`);
      expect(await focused(counter)).toBe('search-input');
    }
    await press(counter, F(7));
    await waitFor('F7 picks credit', checkedMethod, (m) => m.join() === 'method-udhaar');
    await waitFor('F7 opens the customer search', () => focused(counter), (f) => f === 'customer-search');
    await press(counter, F(1));
    await waitFor('F1 goes to the amount received', () => focused(counter), (f) => f === 'received');
    expect(await checkedMethod()).toEqual(['method-cash']);
    await press(counter, F(2));
    await waitFor('F2 goes to the discount', () => focused(counter), (f) => f === 'discount');
    await counter.screenshot('keys-payment');
    await press(counter, F(12));
    await waitForText(counter, '[data-testid=clear-confirm]', 'Clear the bill of 1 item(s)?');
    expect((await cartBatches(counter)).length).toBe(1);
    await counter.screenshot('keys-clear-asks');
    await counter.click('[data-testid=clear-yes]');
    await waitFor('cart empty', () => cartBatches(counter), (b) => b.length === 0);
  });

  it('a credit sale by keyboard alone', async () => {
    await scanIntoCart(PONSTAN);
    await press(counter, F(7));
    await waitFor('customer search', () => focused(counter), (f) => f === 'customer-search');
    await keys(counter, [...'Usman'].map((ch) => [ch, 150] as const));
    await waitForText(counter, '[data-testid=customer-list]', 'Muhammad Usman');
    expect(await textOf(counter, '[data-testid=customer-debt]')).toMatch(/^Owes PKR [\d,]+\.\d\d · limit PKR 10,000\.00$/);
    await counter.screenshot('keys-credit-customer');
    await press(counter, ENTER);
    await waitForText(counter, '[data-testid=customer-chosen]', 'Muhammad Usman');
    await waitFor('focus back in the search', () => focused(counter), (f) => f === 'search-input');
    await press(counter, F9);
    const strip = await waitForText(counter, '[data-testid=saved-text]', /^Saved P-\d+ · PKR /);
    const bill = strip.match(/P-\d+/)![0];
    const [row] = await localRows(counter, 'SELECT party_id, payment_method FROM bills WHERE provisional_no = $1', [bill]);
    expect(row.party_id).not.toBeNull();
    expect(row.payment_method).toBe('other');
    await counter.screenshot('keys-credit-saved');
  });
});

describe('after a save', () => {
  it('the strip names the bill and the change until the next scan; F8 and the button print again; a restart names it', async () => {
    await emptyCart();
    await scanIntoCart(PONSTAN);
    await press(counter, F(1));
    await waitFor('amount received', () => focused(counter), (f) => f === 'received');
    await keys(counter, [...'1000'].map((ch) => [ch, 150] as const));
    await waitFor('typed', () => inputValue(counter, '[data-testid=received]'), (v) => v === '1000');
    const printed = pdfs().length;
    await press(counter, F9);
    const strip = await waitForText(counter, '[data-testid=saved-text]', /^Saved P-\d+ · Change PKR /);
    const bill = strip.match(/P-\d+/)![0];
    const [row] = await localRows(counter, 'SELECT change_minor, total_minor, created_at_utc FROM bills WHERE provisional_no = $1', [bill]);
    const change = Number(row.change_minor);
    expect(strip).toBe(`Saved ${bill} · Change PKR ${(change / 100).toLocaleString('en-US', { minimumFractionDigits: 2 })}`);
    await waitFor('receipt printed', async () => pdfs().length, (n) => n === printed + 1);
    await counter.screenshot('keys-saved-strip');

    await press(counter, F(8));
    await waitFor('F8 printed again', async () => pdfs().length, (n) => n === printed + 2);
    await counter.click('[data-testid=reprint]');
    await waitFor('the button printed again', async () => pdfs().length, (n) => n === printed + 3);

    await scanIntoCart(PONSTAN);
    expect(await textOf(counter, '[data-testid=saved-strip]')).toBeNull();
    await emptyCart();

    await counter.stop();
    await start();
    // the stored sign-in opens the counter; should it not, the cashier signs in again
    const opened = await waitFor(
      'counter or sign-in',
      () => counter.run<string>(
        `return document.querySelector('[data-testid=counter]') ? 'counter' : document.querySelector('input[name=username]') ? 'sign-in' : ''`,
      ),
      (v) => v !== '',
      60000,
    );
    if (opened === 'sign-in') await signIn(counter, backend.demo.email, backend.demo.password);
    const at = new Date(String(row.created_at_utc));
    const hhmm = `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
    const total = (Number(row.total_minor) / 100).toLocaleString('en-US', { minimumFractionDigits: 2 });
    const restored = await waitForText(counter, '[data-testid=saved-text]', 'Last saved');
    expect(restored).toBe(`Last saved: ${bill}, ${hhmm}, PKR ${total}`);
    await counter.screenshot('keys-last-saved-after-restart');
    const before = pdfs().length;
    await press(counter, F(8));
    await waitFor('reprint after a restart', async () => pdfs().length, (n) => n === before + 1);
  });
});
