// The counter as a cashier uses it: the real host built with the demo profile, against
// the dev backend on the demo ports. One signed-in counter walks through a day's work.
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it, onTestFailed } from 'vitest';
import { ARTIFACTS, startCounter, startDisplay, type Counter, type Display } from './harness';
import {
  addByName, cartBatches, dropdownNames, ean13, F9, localRows, press, qtyValues, scan,
  searchFor, setOnline, textOf, waitFor, waitForText,
} from './cashier';
import { startDemoBackend, type DemoBackend } from './backend';

let display: Display;
let backend: DemoBackend;
let counter: Counter;
let pdfDir: string;

beforeAll(async () => {
  display = await startDisplay();
  backend = await startDemoBackend();
  pdfDir = mkdtempSync(join(tmpdir(), 'orvani-e2e-pdf-'));
  counter = await startCounter({
    display: display.display,
    extraArgs: ['--print-to-pdf', pdfDir],
    env: backend.counterEnv,
  });
});

afterAll(async () => {
  await counter?.stop();
  await backend?.stop();
  await display?.stop();
  if (pdfDir) rmSync(pdfDir, { recursive: true, force: true });
});

describe('a day at the counter', () => {
  beforeEach((ctx) => {
    onTestFailed(() => counter?.screenshot(`failed-${ctx.task.name.slice(0, 40).replace(/\W+/g, '-')}`).then(() => undefined));
  });

  it('signs in and the first sync fills the catalog, the shop name and the logo', async () => {
    await counter.type('input[name=username]', backend.demo.email);
    await counter.type('input[name=password]', backend.demo.password);
    await counter.click('button[type=submit]');
    await counter.find('[data-testid=counter]', 20000);
    await waitForText(counter, '[data-testid=sidebar]', 'Shifa Pharmacy (Demo)', 20000);
    await waitForText(counter, '[data-testid=sidebar]', 'Pharmacy Pro · Demo', 20000);
    const products = await waitFor(
      'catalog pulled',
      () => localRows(counter, 'SELECT COUNT(*) AS n FROM products'),
      (r) => Number(r[0].n) > 0,
    );
    expect(Number(products[0].n)).toBe(29);
    // the logo comes from the back office over HTTPS and is kept as a data address
    const logo = await waitFor(
      'logo',
      () => counter.run<string | null>(`return document.querySelector('[data-testid=shop-logo]')?.getAttribute('src') ?? null`),
      (src) => src !== null,
    );
    expect(logo!.startsWith('data:image/png;base64,')).toBe(true);
    const focused = await counter.run<string>(`return document.activeElement?.dataset.testid ?? ''`);
    expect(focused).toBe('search-input');
  });

  it('finds products by name and shows stock and expiry in the dropdown', async () => {
    await searchFor(counter, 'panadol');
    const names = await waitFor('dropdown', () => dropdownNames(counter), (n) => n.length === 2);
    expect(names).toEqual(['Panadol 500mg Tablet', 'Panadol Extra Tablet']);
    // The expired batch is not sellable: the first batch is the one expiring in 12 days.
    const first = await textOf(counter, '[data-testid=dropdown-row]');
    expect(first).toContain('PKR 28.60');
    expect(first).toContain('40 in stock');
    expect(first).toMatch(/⚠ 1[23]d/);
    await counter.screenshot('counter-dropdown');
    await press(counter, '\uE00C'); // Escape
    expect(await counter.run(`return document.querySelector('[data-testid=search-input]').value`)).toBe('');
  });

  it('adds by name and by a scanned barcode, and follows typed quantities', async () => {
    await addByName(counter, 'brufen 400', 'Brufen 400mg Tablet');
    // Ponstan Forte by its barcode
    await counter.run(`document.querySelector('[data-testid=search-input]').focus()`);
    await scan(counter, ean13(100014));
    await waitFor('scanned line', () => cartBatches(counter), (b) => b.length === 2);
    expect(await counter.run(`return document.querySelector('[data-testid=dropdown]') === null`)).toBe(true);
    expect(await counter.run(`return document.querySelector('[data-testid=search-input]').value`)).toBe('');
    const names = await counter.run<string[]>(
      `return [...document.querySelectorAll('[data-testid=cart-row] .cart-name')].map((n) => n.textContent)`,
    );
    expect(names).toEqual(['Ponstan Forte 500mg Tablet', 'Brufen 400mg Tablet']);

    // Brufen: 90 in the first batch, so 95 spreads over both batches.
    const fields = await counter.findAll('[data-testid=cart-row] input');
    await counter.call('POST', `/element/${fields[1]}/clear`, {});
    await counter.call('POST', `/element/${fields[1]}/value`, { text: '95\uE007' });
    await waitFor('spread quantity', () => qtyValues(counter), (q) => q.length === 3);
    expect(await qtyValues(counter)).toEqual(['1', '90', '5']);
    // "+" on Ponstan
    await counter.click('[data-testid=cart-row] button[aria-label="+"]');
    await waitFor('plus', () => qtyValues(counter), (q) => q[0] === '2');
    await counter.screenshot('counter-cart');
  });

  it('a cash sale with change saves, prints, and uploads with its invoice number', async () => {
    // 2 × 95 + 95 × 62 = 6,080.00
    await waitForText(counter, '[data-testid=amount-due]', 'PKR 6,080.00');
    await counter.type('[data-testid=received]', '7000');
    await waitForText(counter, '[data-testid=change-box]', 'PKR 920.00');
    await counter.type('[data-testid=customer-name]', 'Ahmed Ali');
    await press(counter, F9);
    await waitFor('cart emptied', () => cartBatches(counter), (b) => b.length === 0);
    const bills = await waitFor(
      'bill uploaded',
      () => localRows(counter, 'SELECT provisional_no, status, invoice_no, total_minor, cash_given_minor, change_minor, billing_name FROM bills'),
      (r) => r.length === 1 && r[0].status === 'synced',
    );
    expect(bills[0]).toMatchObject({ provisional_no: 'P-1', total_minor: 608000, cash_given_minor: 700000, change_minor: 92000, billing_name: 'Ahmed Ali' });
    expect(String(bills[0].invoice_no)).toMatch(/^SHF-/);
    const server = await backend.sql('select invoice_no, total_minor from public.bills where invoice_no = $1', [bills[0].invoice_no]);
    expect(server.rows).toHaveLength(1);
    expect(Number(server.rows[0].total_minor)).toBe(608000);
    // auto print is on by default: one receipt went to the printer
    const pdfs = await waitFor('receipt printed', async () => readdirSync(pdfDir).filter((f) => f.endsWith('.pdf')), (n) => n.length === 1);
    mkdirSync(ARTIFACTS, { recursive: true });
    copyFileSync(join(pdfDir, pdfs[0]), join(ARTIFACTS, 'counter-receipt.pdf'));
    // a silent pass: no uploaded notice
    expect(await counter.run(`return document.querySelector('[data-testid=uploaded]') === null`)).toBe(true);
  });

  it('refuses a credit sale beyond the customer limit', async () => {
    await addByName(counter, 'augmentin 625', 'Augmentin 625mg Tablet');
    await counter.click('[data-testid=method-udhaar]');
    await counter.type('[data-testid=customer-search]', 'Fatima');
    await waitFor(
      'customer list',
      () => textOf(counter, '[data-testid=customer-list]').then((t) => t ?? ''),
      (t) => t.includes('Fatima Bibi'),
    );
    await counter.run(
      `const row = [...document.querySelectorAll('[data-testid=customer-list] li')].find((li) => li.textContent.includes('Fatima Bibi'));
       row.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));`,
    );
    await waitForText(counter, '[data-testid=customer-chosen]', 'Fatima Bibi');
    await counter.click('[data-testid=save]');
    const message = await waitForText(counter, '[data-testid=checkout-message]', 'Credit limit reached');
    expect(message.trim()).toBe(
      'Credit limit reached: customer already owes PKR 2,800.00 of their PKR 3,000.00 limit — this bill adds PKR 520.00 more. Collect payment now, or the owner can raise the limit in Parties.',
    );
    expect(await localRows(counter, 'SELECT id FROM bills')).toHaveLength(1);
    await counter.click('[data-testid=clear-cart]');
  });

  it('sells offline and uploads when the connection comes back', async () => {
    await setOnline(counter, false);
    await waitForText(counter, '[data-testid=sync-indicator]', 'Offline');
    await addByName(counter, 'disprin', 'Disprin 300mg Tablet');
    await counter.click('[data-testid=method-card]');
    await press(counter, F9);
    await waitForText(counter, '[data-testid=sync-indicator]', 'Offline · 1 to sync');
    expect((await localRows(counter, `SELECT status FROM bills WHERE provisional_no = 'P-2'`))[0].status).toBe('pending');
    await counter.screenshot('counter-offline');
    await setOnline(counter, true);
    await waitForText(counter, '[data-testid=uploaded]', '1 bill(s) uploaded', 20000);
    expect((await localRows(counter, `SELECT status FROM bills WHERE provisional_no = 'P-2'`))[0].status).toBe('synced');
    expect(await counter.run(`return document.querySelector('[data-testid=sync-indicator]') === null`)).toBe(true);
  });

  it('shows a refused bill with its reason and sends it again after the cause is fixed', async () => {
    // the notice of the last upload goes after 5 s
    await waitFor('notice gone', () => textOf(counter, '[data-testid=uploaded]'), (t) => t === null, 8000);
    await setOnline(counter, false);
    await addByName(counter, 'softin', 'Softin 10mg Tablet');
    await press(counter, F9);
    await waitForText(counter, '[data-testid=sync-indicator]', 'Offline · 1 to sync');
    // The price is changed online after this sale.
    await backend.sql(`update public.batches set sale_price_minor = 17500 where batch_no = 'SF2405'`);
    await setOnline(counter, true);
    const panel = await waitForText(counter, '[data-testid=review-panel]', 'Bills needing review', 20000);
    expect(await textOf(counter, '[data-testid=uploaded]')).toBeNull();
    expect(panel).toContain('1 bill(s) need review');
    const row = await textOf(counter, '[data-testid=review-row]');
    expect(row).toContain('P-3 — The price of');
    expect(row).toContain('Softin 10mg Tablet');
    expect(row).toContain('PRICE_MISMATCH');
    expect(row).toContain('PKR 160.00');
    await counter.screenshot('counter-review');

    await backend.sql(`update public.batches set sale_price_minor = 16000 where batch_no = 'SF2405'`);
    // the pass that parked the bill may still be pulling the catalog: Try again waits for it
    await waitFor(
      'Try again enabled',
      () => counter.run<boolean>(`return document.querySelector('[data-testid=try-again]').disabled`),
      (disabled) => !disabled,
    );
    await counter.click('[data-testid=try-again]');
    await waitForText(counter, '[data-testid=uploaded]', '1 bill(s) uploaded', 20000);
    await waitFor(
      'panel gone',
      () => counter.run<boolean>(`return document.querySelector('[data-testid=review-panel]') === null`),
      (gone) => gone,
    );
    const p3 = await localRows(counter, `SELECT status, invoice_no FROM bills WHERE provisional_no = 'P-3'`);
    expect(p3[0].status).toBe('synced');
    expect(String(p3[0].invoice_no)).toMatch(/^SHF-/);
    await waitFor('pass done', () => textOf(counter, '[data-testid=sync-indicator]'), (t) => t === null);
  });

  it('a new sale after the day\'s work: credit for a customer within the limit', async () => {
    await addByName(counter, 'risek 20', 'Risek 20mg Capsule');
    await addByName(counter, 'calpol', 'Calpol Suspension 90ml');
    await counter.click('[data-testid=method-udhaar]');
    await counter.type('[data-testid=customer-search]', 'Usman');
    await waitFor('customer list', () => textOf(counter, '[data-testid=customer-list]').then((t) => t ?? ''), (t) => t.includes('Muhammad Usman'));
    await counter.run(
      `document.querySelector('[data-testid=customer-list] li').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));`,
    );
    await waitForText(counter, '[data-testid=customer-chosen]', 'Muhammad Usman');
    await counter.click('[data-testid=add-remark]');
    await counter.type('[data-testid=remark]', 'Prescribed by Dr. Khan');
    await counter.screenshot('counter');
    await press(counter, F9);
    await waitFor('cart emptied', () => cartBatches(counter), (b) => b.length === 0);
    const bill = await waitFor(
      'credit bill uploaded',
      () => localRows(counter, `SELECT payment_method, paid_minor, total_minor, notes, status FROM bills WHERE provisional_no = 'P-4'`),
      (r) => r.length === 1 && r[0].status === 'synced',
    );
    expect(bill[0]).toMatchObject({ payment_method: 'other', paid_minor: 0, total_minor: 44000, notes: 'Prescribed by Dr. Khan' });
  });
});
