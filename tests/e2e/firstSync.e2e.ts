// The first sync of a larger shop, seen from the counter: the rows of the table being
// pulled count up on screen, and the note goes once the catalog is in.
import { afterAll, beforeAll, expect, it, onTestFailed } from 'vitest';
import { generateCatalog } from '../../dev-backend/seed.mjs';
import { startCounter, startDisplay, type Counter, type Display } from './harness';
import { localRows, signIn, textOf, waitFor, waitForText } from './cashier';
import { startDemoBackend, type DemoBackend } from './backend';

const PROGRESS = '[data-testid=first-sync-progress]';

let display: Display;
let backend: DemoBackend;
let counter: Counter;

beforeAll(async () => {
  display = await startDisplay();
  backend = await startDemoBackend();
  await generateCatalog(backend.sql, backend.demo.orgId, { products: 3000, batchesPerProduct: 1, parties: 0 });
  counter = await startCounter({ display: display.display, env: backend.counterEnv });
});

afterAll(async () => {
  await counter?.stop();
  await backend?.stop();
  await display?.stop();
});

it('shows the rows pulled so far of the table being pulled, then goes', async () => {
  onTestFailed(() => counter?.screenshot('failed-first-sync').then(() => undefined));
  const { rows } = await backend.sql('select count(*)::int as n from public.products where org_id = $1', [backend.demo.orgId]);
  const total = Number(rows[0].n);
  const pages = Math.ceil(total / 1000);
  // Each page of products is held back a while, so every step stays on screen long
  // enough to be read; the test waits for the texts, not for the time.
  backend.fault({ path: '/rest/v1/products', delayMs: 2000, times: pages });

  await signIn(counter, backend.demo.email, backend.demo.password);
  await waitForText(counter, PROGRESS, "Getting the shop's products: 1,000 so far…");
  await counter.screenshot('first-sync-progress');
  await waitForText(counter, PROGRESS, "Getting the shop's products: 2,000 so far…");
  expect(await counter.run<string | null>(`return document.querySelector(arguments[0])?.getAttribute('role') ?? null`, PROGRESS)).toBe('status');

  await waitFor('progress gone', () => textOf(counter, PROGRESS), (t) => t === null, 60000);
  const local = await localRows(counter, 'SELECT COUNT(*) AS n FROM products');
  expect(Number(local[0].n)).toBe(total);
});
