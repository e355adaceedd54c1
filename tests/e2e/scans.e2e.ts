// Scanner and keyboard at the counter in the real host: every burst lands in the cart,
// whichever field or button had the focus, and Enter adds what the text in the box finds.
import { afterAll, beforeAll, beforeEach, describe, expect, it, onTestFailed } from 'vitest';
import { startCounter, startDisplay, type Counter, type Display } from './harness';
import {
  ARROW_DOWN, ENTER, ESCAPE, F9, addByName, cartBatches, dropdownNames, ean13, focused, inputValue, keys,
  press, qtyValues, scan, searchFor, signInWithCatalog, textOf, waitFor, waitForText,
} from './cashier';
import { startDemoBackend, type DemoBackend } from './backend';

let display: Display;
let backend: DemoBackend;
let counter: Counter;

const PONSTAN = ean13(100014);
const DISPRIN = ean13(100012);

const cartNames = () =>
  counter.run<string[]>(`return [...document.querySelectorAll('[data-testid=cart-row] .cart-name')].map((n) => n.textContent)`);
const lines = () => cartBatches(counter).then((b) => b.length);

/** Scans a code and waits until the cart holds one line more or a quantity more. */
async function scanIntoCart(code: string) {
  const before = await qtyValues(counter);
  const total = (q: string[]) => q.reduce((s, v) => s + Number(v), 0);
  const gap = await scan(counter, code);
  await waitFor('scanned item in the cart', () => qtyValues(counter), (q) => total(q) === total(before) + 1).catch(async (e) => {
    const box = await inputValue(counter, '[data-testid=search-input]');
    throw new Error(`${String(e)}; largest gap ${gap} ms; box "${box}"; focus ${await focused(counter)}`);
  });
}

async function clearCart() {
  if ((await lines()) === 0) return;
  await counter.click('[data-testid=clear-cart]');
  await waitFor('cart empty', lines, (n) => n === 0);
}

// Each case starts from an empty cart, whatever the case before it left.
beforeEach(clearCart);

beforeAll(async () => {
  display = await startDisplay();
  backend = await startDemoBackend();
  counter = await startCounter({
    display: display.display,
    env: backend.counterEnv,
  });
  await signInWithCatalog(counter, backend.demo.email, backend.demo.password);
});

afterAll(async () => {
  await counter?.stop();
  await backend?.stop();
  await display?.stop();
});

describe('never lose a scan', () => {
  beforeEach((ctx) => {
    onTestFailed(() => counter?.screenshot(`failed-${ctx.task.name.slice(0, 40).replace(/\W+/g, '-')}`).then(() => undefined));
  });

  it('a scan right after Enter in a quantity, a method chosen by mouse, and a customer chosen lands in the cart', async () => {
    await addByName(counter, 'brufen 400', 'Brufen 400mg Tablet');
    const [qty] = await counter.findAll('[data-testid=cart-row] input');
    await counter.call('POST', `/element/${qty}/clear`, {});
    await counter.call('POST', `/element/${qty}/value`, { text: '3\uE007' });
    await waitFor('focus back in the search', () => focused(counter), (f) => f === 'search-input');
    await scanIntoCart(PONSTAN);
    expect(await cartNames()).toEqual(['Ponstan Forte 500mg Tablet', 'Brufen 400mg Tablet']);
    expect(await qtyValues(counter)).toEqual(['1', '3']);

    await counter.click('[data-testid=method-card]');
    await waitFor('focus back in the search', () => focused(counter), (f) => f === 'search-input');
    await scanIntoCart(DISPRIN);

    await counter.click('[data-testid=method-udhaar]');
    await counter.type('[data-testid=customer-search]', 'Usman');
    await waitForText(counter, '[data-testid=customer-list]', 'Muhammad Usman');
    await counter.run(
      `document.querySelector('[data-testid=customer-list] li').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));`,
    );
    await waitForText(counter, '[data-testid=customer-chosen]', 'Muhammad Usman');
    await waitFor('focus back in the search', () => focused(counter), (f) => f === 'search-input');
    await scanIntoCart(PONSTAN);
    expect(await qtyValues(counter)).toEqual(['1', '2', '3']);
    await counter.screenshot('scans-after-steps');
    await clearCart();

    // A bill the server does not take yet keeps "Sync now" on screen.
    backend.fault({ path: '/rest/v1/rpc/ingest_offline_bill', status: 503, times: 1000 });
    await addByName(counter, 'disprin', 'Disprin 300mg Tablet');
    await counter.click('[data-testid=method-card]');
    await press(counter, F9);
    await waitForText(counter, '[data-testid=saved-text]', 'Saved P-');
    await counter.find('[data-testid=sync-now]', 20000);
    backend.clearFaults();
    await counter.click('[data-testid=sync-now]');
    await waitFor('focus back in the search', () => focused(counter), (f) => f === 'search-input');
    await scanIntoCart(PONSTAN);
    expect(await cartNames()).toEqual(['Ponstan Forte 500mg Tablet']);
    await counter.screenshot('scans-after-sync-now');
    await clearCart();
  });

  it('a scan with nothing focused goes to the search box and the cart', async () => {
    // a click on the page's plain text leaves nothing focused
    await counter.click('.counter-title');
    await waitFor('nothing focused', () => focused(counter), (f) => f === 'BODY');
    await scanIntoCart(PONSTAN);
    expect(await cartNames()).toEqual(['Ponstan Forte 500mg Tablet']);
    await clearCart();
  });

  it.each([
    { field: 'Amount received', css: '[data-testid=received]', held: '500' },
    { field: 'Discount', css: '[data-testid=discount]', held: '5' },
  ])('a scan into $field goes to the cart and never into the field', async ({ css, held }) => {
    await addByName(counter, 'brufen 400', 'Brufen 400mg Tablet');
    await counter.click(css);
    // typed at a cashier's pace, as hands do
    await keys(counter, [...held].map((ch) => [ch, 150] as const));
    await waitFor('typed', () => inputValue(counter, css), (v) => v === held);
    await scanIntoCart(PONSTAN);
    expect(await inputValue(counter, css)).toBe(held);
    expect(await focused(counter)).toBe('search-input');
    expect(await inputValue(counter, '[data-testid=search-input]')).toBe('');
    await counter.screenshot(`scans-into-${css.slice(13, -1)}`);
    await clearCart();
  });
});

describe('a scan into a quantity', () => {
  it('goes to the cart; the quantity keeps what it held', async () => {
    await addByName(counter, 'brufen 400', 'Brufen 400mg Tablet');
    await counter.click('[data-testid=cart-row] input');
    await waitFor('quantity focused', () => counter.run<string>('return document.activeElement?.getAttribute("aria-label") ?? ""'), (l) => l === 'Quantity');
    await scanIntoCart(PONSTAN);
    expect(await cartNames()).toEqual(['Ponstan Forte 500mg Tablet', 'Brufen 400mg Tablet']);
    expect(await qtyValues(counter)).toEqual(['1', '1']);
    expect(await focused(counter)).toBe('search-input');
    await counter.screenshot('scans-into-quantity');
    await clearCart();
  });
});

describe('Enter adds the row the cashier sees', () => {
  it('↓ then Enter 30 ms apart adds the highlighted row', async () => {
    await searchFor(counter, 'panadol');
    await waitFor('dropdown', () => dropdownNames(counter), (n) => n.length === 2);
    await keys(counter, [[ARROW_DOWN, 30], [ENTER, 0]]);
    await waitFor('added', cartNames, (n) => n.length === 1);
    expect(await cartNames()).toEqual(['Panadol Extra Tablet']);
    await clearCart();
  });

  it('a fast "type then Enter" adds the item of the text typed, not the row of an older listing', async () => {
    await searchFor(counter, 'pana');
    await waitFor('dropdown', () => dropdownNames(counter), (n) => n[0] === 'Panadol 500mg Tablet');
    await keys(counter, [...[...'dol e'].map((ch) => [ch, 20] as const), [ENTER, 0]]);
    await waitFor('added', cartNames, (n) => n.length === 1);
    expect(await cartNames()).toEqual(['Panadol Extra Tablet']);
    await clearCart();
  });

  it('an unknown scan says so and stays selected; Escape empties the box', async () => {
    await counter.run(`document.querySelector('[data-testid=search-input]').focus()`);
    await scan(counter, '8960000999991');
    const said = await waitForText(counter, '[data-testid=scan-missing]', 'No product with barcode');
    expect(said).toBe('No product with barcode 8960000999991');
    const selection = await counter.run<number[]>(
      `const i = document.querySelector('[data-testid=search-input]'); return [i.selectionStart, i.selectionEnd]`,
    );
    expect(selection).toEqual([0, 13]);
    // the next scan replaces the code instead of joining it
    await scanIntoCart(PONSTAN);
    expect(await textOf(counter, '[data-testid=scan-missing]')).toBeNull();
    await scan(counter, '8960000999991');
    await waitForText(counter, '[data-testid=scan-missing]', 'No product with barcode');
    await keys(counter, [[ESCAPE, 0]]);
    await waitFor('box emptied', () => inputValue(counter, '[data-testid=search-input]'), (v) => v === '');
    expect(await textOf(counter, '[data-testid=scan-missing]')).toBeNull();
    await clearCart();
  });
});
