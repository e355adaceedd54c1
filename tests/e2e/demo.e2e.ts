// The scripted demo behind `make run` on a machine without a display: against the demo
// backend that `make run` started, a cashier signs in, sells, and the screens and the
// printed receipt are left in artifacts/ to look at.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { addByName, F9, localRows, press, searchFor, signIn, waitFor, waitForText } from './cashier';
import { ARTIFACTS, startCounter, startDisplay, type Counter, type Display } from './harness';

let display: Display;
let counter: Counter;
const pdfDir = mkdtempSync(join(tmpdir(), 'orvani-demo-receipts-'));

beforeAll(async () => {
  display = await startDisplay();
  counter = await startCounter({
    display: display.display,
    extraArgs: ['--print-to-pdf', pdfDir],
  });
});
afterAll(async () => {
  await counter?.stop();
  await display?.stop();
  rmSync(pdfDir, { recursive: true, force: true });
});

it('a cashier signs in, sells with change and prints the receipt', async () => {
  await counter.waitForText('.signin-heading', 'Sign in');
  // The page is in the document before the first frame reaches the screen: until then a
  // screenshot is one flat colour.
  await waitFor(
    'sign-in screen painted',
    async () => Number(execFileSync('convert', [await counter.screenshot('demo-1-sign-in'), '-format', '%k', 'info:'], { encoding: 'utf8' })),
    (colours) => colours > 1,
  );
  expect(await counter.run<string>(`return document.activeElement?.getAttribute('name') ?? ''`)).toBe('username');
  // The demo build names its own account under the form; sign in with what it shows.
  const shown = await counter.run<string[]>(`return [...document.querySelectorAll('.signin-demo-value')].map((e) => e.textContent)`);
  expect(shown).toHaveLength(2);
  await signIn(counter, shown[0], shown[1]);
  await waitFor('catalog', () => localRows(counter, 'SELECT COUNT(*) AS n FROM products'), (r) => Number(r[0].n) > 0);
  await counter.screenshot('demo-2-counter');

  await searchFor(counter, 'panadol');
  await waitFor(
    'dropdown',
    () => counter.run<number>(`return document.querySelectorAll('[data-testid=dropdown-row]').length`),
    (n) => n > 0,
  );
  await counter.screenshot('demo-3-search');
  await press(counter, '\uE00C');
  await addByName(counter, 'panadol', 'Panadol 500mg Tablet');
  await addByName(counter, 'brufen 400', 'Brufen 400mg Tablet');
  await counter.type('[data-testid=received]', '1000');
  await waitForText(counter, '[data-testid=change-box]', 'PKR 909.40');
  await counter.screenshot('demo-4-cart');
  await press(counter, F9);
  const [bill] = await waitFor(
    'bill uploaded',
    () => localRows(counter, 'SELECT provisional_no, status, invoice_no FROM bills'),
    (r) => r.length === 1 && r[0].status === 'synced',
  );
  const receipts = await waitFor('receipt', async () => readdirSync(pdfDir), (f) => f.length === 1);
  mkdirSync(ARTIFACTS, { recursive: true });
  copyFileSync(join(pdfDir, receipts[0]), join(ARTIFACTS, 'demo-receipt.pdf'));
  await counter.screenshot('demo-5-saved');
  console.log(`demo sale ${bill.provisional_no} uploaded as ${bill.invoice_no}; pictures and receipt in artifacts/`);
  expect(bill.invoice_no).toBeTruthy();
});
