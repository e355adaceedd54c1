// A signed-in counter whose prints land as PDF files in a folder of its own, for the tests
// that read receipts and slips back.
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { DemoBackend } from './backend';
import { localRows, signIn, waitFor } from './cashier';
import { startCounter, type Counter, type Display } from './harness';

export interface PrintingCounter {
  counter: Counter;
  pdfDir: string;
  /** The PDF files printed so far, in the order of their names. */
  pdfs(): string[];
  stop(): Promise<void>;
}

/** Starts the counter printing into a fresh folder, signs in with the demo account and waits for the catalog. */
export async function startPrintingCounter(display: Display, backend: DemoBackend, label: string): Promise<PrintingCounter> {
  const pdfDir = mkdtempSync(join(tmpdir(), `orvani-e2e-${label}-`));
  let counter: Counter | undefined;
  const stop = async () => {
    await counter?.stop();
    rmSync(pdfDir, { recursive: true, force: true });
  };
  try {
    const c = await startCounter({ display: display.display, extraArgs: ['--print-to-pdf', pdfDir], env: backend.counterEnv });
    counter = c;
    await signIn(c, backend.demo.email, backend.demo.password);
    await waitFor('catalog', () => localRows(c, 'SELECT COUNT(*) AS n FROM products'), (r) => Number(r[0].n) > 0);
    return { counter: c, pdfDir, pdfs: () => readdirSync(pdfDir).filter((f) => f.endsWith('.pdf')).sort(), stop };
  } catch (e) {
    await stop();
    throw e;
  }
}
