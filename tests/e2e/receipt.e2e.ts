// Receipts as the printer gets them: every print becomes a PDF (--print-to-pdf), whose
// paper and text are read back with poppler's tools.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { startDemoBackend, type DemoBackend } from './backend';
import { addByName, F9, localRows, press, qtyValues, waitFor } from './cashier';
import { ARTIFACTS, startDisplay, type Counter, type Display } from './harness';
import { startPrintingCounter, type PrintingCounter } from './printingCounter';

let display: Display;
let backend: DemoBackend;
let counter: Counter;
let pdfDir: string;
let printing: PrintingCounter;

const pdfs = () => printing.pdfs();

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

/** Dear items with long and Urdu names: [name, batch, price in minor units]. */
const DEAR: [string, string, number][] = [
  ['Adalimumab 40mg/0.4ml Pre-filled Pen Injection (Cold Chain) Twin Pack', 'HUM-2409', 9999999],
  ['انسولین گلارجین ۱۰۰ یونٹ انجکشن قلم', 'LAN-77', 1234567],
  ['Trastuzumabderuxtecanlyophilisedpowderforinfusion 100mg Vial', 'ENH-5', 8888888],
];

/** Words of a PDF as pdftotext -bbox places them, in points. */
interface Word { text: string; x0: number; y0: number; x1: number; y1: number }
function wordsOfPdf(file: string): Word[] {
  const html = execFileSync('pdftotext', ['-bbox', file, '-'], { encoding: 'utf8' });
  const unescape = (t: string) => t.replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"');
  return [...html.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map(
    (m) => ({ text: unescape(m[5]), x0: Number(m[1]), y0: Number(m[2]), x1: Number(m[3]), y1: Number(m[4]) }),
  );
}

/** Pairs of words whose boxes cover each other by more than a hair. */
function overlaps(words: Word[]): string[] {
  const found: string[] = [];
  for (let i = 0; i < words.length; i++) {
    for (let j = i + 1; j < words.length; j++) {
      const a = words[i];
      const b = words[j];
      const dx = Math.min(a.x1, b.x1) - Math.max(a.x0, b.x0);
      const dy = Math.min(a.y1, b.y1) - Math.max(a.y0, b.y0);
      if (dx > 0.3 && dy > 0.3) found.push(`${a.text} / ${b.text}`);
    }
  }
  return found;
}

/** Lines of words sharing a baseline, each sorted left to right. */
function linesOf(words: Word[]): Word[][] {
  const lines: Word[][] = [];
  for (const w of [...words].sort((a, b) => a.y1 - b.y1)) {
    const line = lines.find((l) => Math.abs(l[0].y1 - w.y1) < 1);
    if (line) line.push(w);
    else lines.push([w]);
  }
  return lines.map((l) => l.sort((a, b) => a.x0 - b.x0));
}

/** The line holding `tokens` side by side, or undefined. */
function lineWith(words: Word[], tokens: string[]): Word[] | undefined {
  for (const line of linesOf(words)) {
    const texts = line.map((w) => w.text);
    for (let i = 0; i + tokens.length <= texts.length; i++) {
      if (tokens.every((t, k) => texts[i + k] === t)) return line.slice(i, i + tokens.length);
    }
  }
  return undefined;
}

beforeAll(async () => {
  display = await startDisplay();
  backend = await startDemoBackend();
  for (const [name, batchNo, price] of DEAR) {
    await backend.sql(
      `with p as (insert into public.products (id, org_id, name, is_active)
                  values (gen_random_uuid(), $1, $2, true) returning id)
       insert into public.batches (id, org_id, product_id, batch_no, exp_date, qty_remaining, sale_price_minor,
                                   currency_code, is_active)
       select gen_random_uuid(), $1, p.id, $3, current_date + 400, 50, $4, 'PKR', true from p`,
      [backend.demo.orgId, name, batchNo, price],
    );
  }
  printing = await startPrintingCounter(display, backend, 'receipts');
  ({ counter, pdfDir } = printing);
});

afterAll(async () => {
  await printing?.stop();
  await backend?.stop();
  await display?.stop();
});

it('a sale prints one receipt on 80 mm paper, then on 58 mm after the width changes', async () => {
  await sellOneBrufen('100');
  const [first] = await waitFor('first receipt', async () => pdfs(), (f) => f.length === 1);
  const wide = pageSizeMm(join(pdfDir, first));
  expect(wide.width).toBeCloseTo(80, 0);
  expect(pages(join(pdfDir, first))).toBe(1);
  // The shop name prints in capitals and names may wrap in the item table; compare words.
  const text = textOfPdf(join(pdfDir, first)).replace(/\s+/g, ' ');
  for (const part of ['shifa pharmacy (demo)', 'brufen', '400mg', 'br2405t', 'paid - thank you!', 'p-1']) {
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

/** Sells one of each dear item, the second twice, and answers the new receipt's words. */
async function sellDearItems(): Promise<Word[]> {
  const before = pdfs().length;
  // Picked by name: the searches are the ones a cashier types, Urdu included.
  const picks = [[0, 'adalimumab'], [1, 'انسولین'], [1, 'انسولین'], [2, 'trastuzumab']] as const;
  for (const [i, [item, text]] of picks.entries()) {
    await addByName(counter, text, DEAR[item][0]);
    await waitFor(`pick ${i + 1} in the cart`, () => qtyValues(counter), (q) => q.reduce((n, v) => n + Number(v), 0) === i + 1);
  }
  await press(counter, F9);
  const after = await waitFor('receipt of the dear sale', async () => pdfs(), (f) => f.length === before + 1);
  const file = join(pdfDir, after[after.length - 1]);
  expect(pages(file)).toBe(1);
  keepPicture(file, `receipt-dear-${pageSizeMm(file).width.toFixed(0)}mm`);
  return wordsOfPdf(file);
}

async function setWidth(width: 58 | 80) {
  expect((await counter.invoke('plugin:event|emit', { event: 'thermal-width', payload: width })).ok).toBe(true);
  await waitFor(
    'width stored',
    () => localRows(counter, "SELECT value FROM local_meta WHERE key = 'thermal_width'"),
    (r) => r[0]?.value === String(width),
  );
}

it('dear items with long and Urdu names print without a word over another, on 58 and 80 mm', async () => {
  // The licence and tax numbers break only between their parts.
  const ids = [['DL:', 'DSL-LHR-04512'], ['NTN:', '4212345-6'], ['STRN:', '32-77-8761-234-56']];
  const expectWhole = (words: Word[], tokens: string[]) => expect(lineWith(words, tokens), tokens.join(' ')).toBeDefined();

  // Narrow paper prints the classic look: quantity × rate with its amount on one line.
  await setWidth(58);
  const narrow = await sellDearItems();
  expect(narrow.length).toBeGreaterThan(40);
  expect(overlaps(narrow)).toEqual([]);
  for (const tokens of [
    ['1', '×', '99,999.99', '99,999.99'],
    ['2', '×', '12,345.67', '24,691.34'],
    ['1', '×', '88,888.88', '88,888.88'],
    ['Items', '3', '·', 'Qty', '4'],
    ...ids,
  ]) expectWhole(narrow, tokens);

  // The table look on 80 mm: every value in its own column, a clear gap from its neighbour.
  await setWidth(80);
  const wide = await sellDearItems();
  expect(overlaps(wide)).toEqual([]);
  for (const tokens of ids) expectWhole(wide, tokens);
  for (const tokens of [['1', '99,999.99', '99,999.99'], ['2', '12,345.67', '24,691.34'], ['1', '88,888.88', '88,888.88']]) {
    const cells = lineWith(wide, tokens);
    expect(cells, tokens.join(' ')).toBeDefined();
    // 6 px at 72 points to the inch
    for (let k = 1; k < cells!.length; k++) expect(cells![k].x0 - cells![k - 1].x1).toBeGreaterThan(4.5);
  }
});
