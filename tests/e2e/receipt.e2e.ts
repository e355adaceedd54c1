// Receipts as the printer gets them: every print becomes a PDF (--print-to-pdf), whose
// paper and text are read back with poppler's tools.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { startDemoBackend, type DemoBackend } from './backend';
import { addByName, F9, localRows, press, signIn, waitFor } from './cashier';
import { ARTIFACTS, startCounter, startDisplay, type Counter, type Display } from './harness';

let display: Display;
let backend: DemoBackend;
let counter: Counter;
let pdfDir: string;

const pdfs = () => readdirSync(pdfDir).filter((f) => f.endsWith('.pdf')).sort();

/** Page width and height in millimetres, from pdfinfo's points. */
function pageSizeMm(file: string): { width: number; height: number } {
  const info = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
  const m = info.match(/Page size:\s+([\d.]+) x ([\d.]+) pts/);
  if (!m) throw new Error(`no page size in ${info}`);
  const mm = (pt: string) => (Number(pt) * 25.4) / 72;
  return { width: mm(m[1]), height: mm(m[2]) };
}

const pages = (file: string) => Number(execFileSync('pdfinfo', [file], { encoding: 'utf8' }).match(/Pages:\s+(\d+)/)![1]);
const textOfPdf = (file: string) => execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });

function keepPicture(file: string, name: string) {
  mkdirSync(ARTIFACTS, { recursive: true });
  execFileSync('pdftoppm', ['-png', '-r', '150', '-singlefile', file, join(ARTIFACTS, name)]);
}

async function sellOneBrufen(received: string) {
  await addByName(counter, 'brufen 400', 'Brufen 400mg Tablet');
  await counter.type('[data-testid=received]', received);
  await press(counter, F9);
  await waitFor(
    'cart emptied',
    () => counter.run<number>(`return document.querySelectorAll('[data-testid=cart-row]').length`),
    (n) => n === 0,
  );
}

beforeAll(async () => {
  display = await startDisplay();
  backend = await startDemoBackend();
  pdfDir = mkdtempSync(join(tmpdir(), 'orvani-e2e-receipts-'));
  counter = await startCounter({
    display: display.display,
    extraArgs: ['--print-to-pdf', pdfDir],
    env: { ...backend.counterEnv, WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
  });
  await signIn(counter, backend.demo.email, backend.demo.password);
  await waitFor('catalog', () => localRows(counter, 'SELECT COUNT(*) AS n FROM products'), (r) => Number(r[0].n) > 0);
});

afterAll(async () => {
  await counter?.stop();
  await backend?.stop();
  await display?.stop();
  if (pdfDir) rmSync(pdfDir, { recursive: true, force: true });
});

it('a sale prints one receipt on 80 mm paper, then on 58 mm after the width changes', async () => {
  await sellOneBrufen('100');
  const [first] = await waitFor('first receipt', async () => pdfs(), (f) => f.length === 1);
  const wide = pageSizeMm(join(pdfDir, first));
  expect(wide.width).toBeCloseTo(80, 0);
  expect(pages(join(pdfDir, first))).toBe(1);
  // The shop name prints in capitals and names may wrap in the item table; compare words.
  const text = textOfPdf(join(pdfDir, first)).replace(/\s+/g, ' ');
  for (const part of ['shifa pharmacy (demo)', 'brufen 400mg', 'br2405t', 'paid - thank you!', 'p-1']) {
    expect(text.toLowerCase()).toContain(part);
  }
  const [bill] = await localRows(counter, 'SELECT total_minor FROM bills WHERE provisional_no = $1', ['P-1']);
  expect(text).toContain((Number(bill.total_minor) / 100).toFixed(2));
  keepPicture(join(pdfDir, first), 'receipt-80mm');

  // What the back office's width preference raises, delivered through the host.
  expect((await counter.invoke('plugin:event|emit', { event: 'thermal-width', payload: 58 })).ok).toBe(true);
  await waitFor(
    'width stored',
    () => localRows(counter, "SELECT value FROM local_meta WHERE key = 'thermal_width'"),
    (r) => r[0]?.value === '58',
  );
  await sellOneBrufen('100');
  const second = (await waitFor('second receipt', async () => pdfs(), (f) => f.length === 2))[1];
  const narrow = pageSizeMm(join(pdfDir, second));
  expect(narrow.width).toBeCloseTo(58, 0);
  expect(pages(join(pdfDir, second))).toBe(1);
  expect(textOfPdf(join(pdfDir, second))).toContain('P-2');
  keepPicture(join(pdfDir, second), 'receipt-58mm');
});

/** Flips "Print automatically" and waits until the screen shows it and the store holds it. */
async function setAutoPrint(on: boolean) {
  await counter.click('[data-testid=auto-print]');
  await waitFor(
    `switch ${on ? 'on' : 'off'}`,
    () => counter.run<string>(`return document.querySelector('[data-testid=auto-print]').getAttribute('aria-checked')`),
    (v) => v === String(on),
  );
  await waitFor(
    'switch stored',
    () => localRows(counter, "SELECT value FROM local_meta WHERE key = 'auto_print'"),
    (r) => r[0]?.value === (on ? '1' : '0'),
  );
}

it('with "Print automatically" off a sale prints nothing', async () => {
  const before = pdfs().length;
  const billsBefore = Number((await localRows(counter, 'SELECT COUNT(*) AS n FROM bills'))[0].n);
  await setAutoPrint(false);
  await sellOneBrufen('100');
  const [quiet] = await localRows(counter, 'SELECT provisional_no FROM bills ORDER BY rowid DESC LIMIT 1');
  expect(Number((await localRows(counter, 'SELECT COUNT(*) AS n FROM bills'))[0].n)).toBe(billsBefore + 1);

  // The next sale prints again. Prints are named in the order they are asked for, so once
  // its receipt is there, a print of the quiet sale would be there before it.
  await setAutoPrint(true);
  await sellOneBrufen('100');
  const [printed] = await localRows(counter, 'SELECT provisional_no FROM bills ORDER BY rowid DESC LIMIT 1');
  const after = await waitFor('receipt of the next sale', async () => pdfs(), (f) => f.length > before);
  expect(after).toHaveLength(before + 1);
  const text = textOfPdf(join(pdfDir, after[after.length - 1]));
  expect(text).toContain(String(printed.provisional_no));
  expect(printed.provisional_no).not.toBe(quiet.provisional_no);
});
