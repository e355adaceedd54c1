// What a cashier does at the counter, as steps for end-to-end tests of the real host.
import type { Counter } from './harness';

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
export const ENTER = '\uE007';
export const F9 = '\uE039';

/** The demo seed's barcodes: EAN-13 with the prefix 896. */
export { ean13 } from '../../dev-backend/seed.mjs';

/**
 * Keys sent as a barcode scanner does: 10 ms apart, ending in Enter, into whatever has the
 * focus. Answers the largest gap the page saw between two of them, for a failure's message.
 */
export async function scan(c: Counter, code: string): Promise<number> {
  await c.run(
    `window.__scanKeys = [];
     window.__scanListener ??= () => window.__scanKeys.push(Date.now());
     document.addEventListener('keydown', window.__scanListener, true);`,
  );
  await c.call('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'scanner',
        actions: [...code, ENTER].flatMap((ch) => [
          { type: 'keyDown', value: ch },
          { type: 'keyUp', value: ch },
          { type: 'pause', duration: 10 },
        ]),
      },
    ],
  });
  await c.call('DELETE', '/actions');
  return c.run<number>(
    `document.removeEventListener('keydown', window.__scanListener, true);
     const t = window.__scanKeys; let max = 0;
     for (let i = 1; i < t.length; i++) max = Math.max(max, t[i] - t[i - 1]);
     return max;`,
  );
}

/** Keys pressed one after another, each followed by its pause in ms, as one action chain. */
export async function keys(c: Counter, steps: readonly (readonly [string, number])[]) {
  await c.call('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'kb',
        actions: steps.flatMap(([key, pause]) => [
          { type: 'keyDown', value: key },
          { type: 'keyUp', value: key },
          { type: 'pause', duration: pause },
        ]),
      },
    ],
  });
  await c.call('DELETE', '/actions');
}

export const ARROW_DOWN = '\uE015';
export const ESCAPE = '\uE00C';

/** The test id of the element that has the focus, or the tag name of one without. */
export const focused = (c: Counter) =>
  c.run<string>(`const el = document.activeElement; return el?.dataset?.testid ?? el?.tagName ?? ''`);

export const inputValue = (c: Counter, css: string) =>
  c.run<string>(`return document.querySelector(arguments[0]).value`, css);

export async function press(c: Counter, key: string) {
  await c.call('POST', '/actions', {
    actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
  });
  await c.call('DELETE', '/actions');
}


export async function waitFor<T>(what: string, read: () => Promise<T>, ok: (v: T) => boolean, timeoutMs = 20000): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: T | undefined;
  for (;;) {
    try {
      last = await read();
      if (ok(last)) return last;
    } catch {
      /* not there yet */
    }
    if (Date.now() > end) throw new Error(`${what}: gave up; last ${JSON.stringify(last)}`);
    await sleep(150);
  }
}

/** The text as the page holds it; WebDriver's visible-text rule drops clipped labels. */
export const textOf = (c: Counter, css: string) =>
  c.run<string | null>(`const el = document.querySelector(arguments[0]); return el ? el.textContent : null`, css);

export function waitForText(c: Counter, css: string, pattern: string | RegExp, timeoutMs = 20000): Promise<string> {
  return waitFor(
    `${css} showing ${String(pattern)}`,
    async () => (await textOf(c, css)) ?? '',
    (t) => (typeof pattern === 'string' ? t.includes(pattern) : pattern.test(t)),
    timeoutMs,
  );
}

export const cartBatches = (c: Counter) =>
  c.run<string[]>(`return [...document.querySelectorAll('[data-testid=cart-row]')].map((r) => r.dataset.batch)`);
export const qtyValues = (c: Counter) =>
  c.run<string[]>(`return [...document.querySelectorAll('[data-testid=cart-row] input')].map((i) => i.value)`);
export const dropdownNames = (c: Counter) =>
  c.run<string[]>(`return [...document.querySelectorAll('[data-testid=dropdown-row] .dropdown-name')].map((n) => n.textContent)`);

export async function localRows(c: Counter, query: string, values: unknown[] = []) {
  const r = await c.invoke('plugin:sql|select', { db: 'sqlite:ostrevin.db', query, values });
  if (!r.ok) throw new Error(r.error);
  return r.value as Record<string, unknown>[];
}

export async function searchFor(c: Counter, text: string) {
  await c.run(`document.querySelector('[data-testid=search-input]').focus()`);
  await c.type('[data-testid=search-input]', text);
}

/** Adds the first row the text finds and waits until the cart holds one more of it. */
export async function addByName(c: Counter, text: string, expectFirst: string) {
  const total = (q: string[]) => q.reduce((n, v) => n + Number(v), 0);
  const before = total(await qtyValues(c));
  await searchFor(c, text);
  await waitFor('dropdown', () => dropdownNames(c), (n) => n[0] === expectFirst);
  await press(c, ENTER);
  await waitFor(`${expectFirst} in the cart`, () => qtyValues(c), (q) => total(q) === before + 1);
}

export async function setOnline(c: Counter, online: boolean) {
  // What the webview raises when the operating system loses or regains the network.
  await c.run(
    `Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => ${online} });
     window.dispatchEvent(new Event(${JSON.stringify(online ? 'online' : 'offline')}));`,
  );
}


/** Signs in on the sign-in screen and waits for the counter. */
export async function signIn(c: Counter, email: string, password: string) {
  await c.type('input[name=username]', email);
  await c.type('input[name=password]', password);
  await c.click('button[type=submit]');
  await c.find('[data-testid=counter]', 20000);
}

/** Signs in and waits until the first sync has put the catalog on this counter. */
export async function signInWithCatalog(c: Counter, email: string, password: string) {
  await signIn(c, email, password);
  await waitFor('catalog pulled', () => localRows(c, 'SELECT COUNT(*) AS n FROM products'), (r) => Number(r[0].n) > 0);
}
