// The shift in the real host: opened with a float, bills of several methods, upload, and
// the 80 mm slip read back from its PDF against the sums of the same bills on the server.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it, onTestFailed } from 'vitest';
import { startDemoBackend, type DemoBackend } from './backend';
import { addByName, F9, localRows, press, waitFor, waitForText } from './cashier';
import { ARTIFACTS, startDisplay, type Counter, type Display } from './harness';
import { startPrintingCounter, type PrintingCounter } from './printingCounter';

let display: Display;
let backend: DemoBackend;
let counter: Counter;
let pdfDir: string;
let printing: PrintingCounter;

const FLOAT_MINOR = 500000;

beforeAll(async () => {
  display = await startDisplay();
  backend = await startDemoBackend();
  printing = await startPrintingCounter(display, backend, 'shift');
  ({ counter, pdfDir } = printing);
});

afterAll(async () => {
  await printing?.stop();
  await backend?.stop();
  await display?.stop();
});

const pdfs = () => printing.pdfs();
const money = (minor: number) => `PKR ${minor < 0 ? '-' : ''}${(Math.abs(minor) / 100).toLocaleString('en-US', { minimumFractionDigits: 2 })}`;

interface Sale {
  term: string;
  first: string;
  method: 'cash' | 'card' | 'jazzcash' | 'easypaisa';
  received?: string;
  discount?: string;
}

const SALES: Sale[] = [
  { term: 'brufen 400', first: 'Brufen 400mg Tablet', method: 'cash', received: '500' },
  { term: 'panadol', first: 'Panadol 500mg Tablet', method: 'card', discount: '1' },
  { term: 'brufen 400', first: 'Brufen 400mg Tablet', method: 'jazzcash' },
  { term: 'panadol', first: 'Panadol 500mg Tablet', method: 'easypaisa', discount: '2.5' },
  { term: 'panadol', first: 'Panadol 500mg Tablet', method: 'cash' },
];

async function sell(s: Sale, n: number) {
  await addByName(counter, s.term, s.first);
  if (s.method !== 'cash') await counter.click(`[data-testid=method-${s.method}]`);
  if (s.discount) await counter.type('[data-testid=discount]', s.discount);
  if (s.received) await counter.type('[data-testid=received]', s.received);
  await press(counter, F9);
  // Saved as the signed-in cashier's own bill.
  const mine = () => localRows(counter, 'SELECT COUNT(*) AS n FROM bills WHERE user_id = $1', [backend.demo.userId]);
  await waitFor(`sale ${n} saved`, mine, (r) => Number(r[0].n) === n);
  // The receipt prints a moment after the save; keys sent while it prints go astray.
  await waitFor(`receipt ${n} printed`, async () => pdfs(), (f) => f.length === n);
}

it('the 80 mm shift slip matches the sums of the uploaded bills on the server', async () => {
  onTestFailed(async () => {
    await counter?.screenshot('failed-shift');
  });
  await counter.click('[data-testid=shift-entry]');
  await counter.find('[data-testid=shift-open]');
  await counter.type('[data-testid=shift-amount]', String(FLOAT_MINOR / 100));
  await counter.click('[data-testid=shift-open]');
  await counter.find('[data-testid=shift-close]');

  // Another cashier's bill on this counter in the same window: it is theirs, not on this slip.
  const other = await counter.invoke('plugin:sql|execute', {
    db: 'sqlite:ostrevin.db',
    query:
      'INSERT INTO bills (id, org_id, provisional_no, payment_method, subtotal_minor, discount_minor, tax_minor, ' +
      'total_minor, paid_minor, currency_code, status, created_at_utc, user_id) ' +
      "VALUES ($1, $2, 'P-900', 'cash', 77700, 0, 0, 77700, 77700, 'PKR', 'synced', $3, $4)",
    values: [crypto.randomUUID(), backend.demo.orgId, new Date().toISOString(), backend.demo.cashier.userId],
  });
  expect(other.ok).toBe(true);

  await counter.click('[data-view=counter]');
  await counter.find('[data-testid=search-input]');
  for (const [i, s] of SALES.entries()) await sell(s, i + 1);

  const local = await waitFor(
    'every bill uploaded',
    () => localRows(counter, 'SELECT id, status FROM bills WHERE user_id = $1', [backend.demo.userId]),
    (rows) => rows.length === SALES.length && rows.every((r) => r.status === 'synced'),
    60000,
  );
  // The server's bills of the same cashier: the uploader is taken as the author.
  const server = (
    await backend.sql(
    `select payment_method, total_minor, paid_minor, discount_minor, cash_given_minor, change_minor
       from public.bills where org_id = $1 and client_uuid = any($2::uuid[]) and created_by = $3`,
      [backend.demo.orgId, local.map((r) => r.id), backend.demo.userId],
    )
  ).rows as { payment_method: string; total_minor: number; paid_minor: number; discount_minor: number; cash_given_minor: number | null; change_minor: number | null }[];
  expect(server).toHaveLength(SALES.length);
  const sum = (rows: typeof server, f: (r: (typeof server)[number]) => number) => rows.reduce((a, r) => a + Number(f(r)), 0);
  const byMethod = (m: string) => sum(server.filter((r) => r.payment_method === m), (r) => r.paid_minor);
  const cash = server.filter((r) => r.payment_method === 'cash');
  const taken = sum(cash, (r) => r.cash_given_minor ?? r.paid_minor);
  const change = sum(cash, (r) => r.change_minor ?? 0);
  const expected: [string, string][] = [
    ['Bills', String(server.length)],
    ['Cash', money(byMethod('cash'))],
    ['Card', money(byMethod('card'))],
    ['JazzCash', money(byMethod('jazzcash'))],
    ['Easypaisa', money(byMethod('easypaisa'))],
    ['Total received', money(sum(server, (r) => r.paid_minor))],
    ['Discounts given', money(sum(server, (r) => r.discount_minor))],
    ['Credit given (udhaar)', money(sum(server, (r) => r.total_minor - r.paid_minor))],
    ['Opening float', money(FLOAT_MINOR)],
    ['Cash taken', money(taken)],
    ['Change given', money(change)],
    ['Cash expected in drawer', money(FLOAT_MINOR + taken - change)],
    ['Bills waiting to upload', '0'],
    ['Bills parked for review', '0'],
  ];
  // The figures must not all be zero: the change and the discounts were really given.
  expect(change).toBeGreaterThan(0);
  expect(sum(server, (r) => r.discount_minor)).toBe(350);

  await counter.click('[data-testid=shift-entry]');
  await waitForText(counter, '[data-testid=shift-bills]', String(SALES.length));
  await counter.screenshot('shift-screen');
  const before = pdfs().length;
  await counter.click('[data-testid=shift-print]');
  const file = join(pdfDir, (await waitFor('slip printed', async () => pdfs(), (f) => f.length === before + 1)).at(-1)!);
  const info = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
  const [, w] = info.match(/Page size:\s+([\d.]+) x ([\d.]+) pts/)!;
  expect((Number(w) * 25.4) / 72).toBeCloseTo(80, 0);
  expect(Number(info.match(/Pages:\s+(\d+)/)![1])).toBe(1);
  const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, 'shift-slip-80mm.txt'), text);
  expect(text).toContain('SHIFT SUMMARY');
  // NFKC folds the font's ligatures ("ﬂ") back into letters.
  const lines = text.normalize('NFKC').split('\n').map((l) => l.replace(/\s+/g, ' ').trim());
  for (const [label, value] of expected) {
    const head = new RegExp(`^${label.replace(/[()]/g, '\\$&')} (PKR -?[\\d,.]+|\\d+)$`);
    expect(lines.find((l) => head.test(l)), label).toBe(`${label} ${value}`);
  }
  execFileSync('pdftoppm', ['-png', '-r', '150', '-singlefile', file, join(ARTIFACTS, 'shift-slip-80mm')]);

  // Closing with a counted drawer 10.00 short shows the difference.
  const counted = FLOAT_MINOR + taken - change - 1000;
  await counter.type('[data-testid=shift-amount]', String(counted / 100));
  await counter.click('[data-testid=shift-close]');
  await waitForText(counter, '[data-testid=shift-difference]', money(-1000));
  await counter.screenshot('shift-closed');
});
