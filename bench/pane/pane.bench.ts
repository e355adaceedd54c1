// The back-office pane in the real host against the stand-in site, side by side in one
// run, each against a full page load of the same section in the same pane:
//   1. shown: the cashier is at the counter with the pane prepared on a section and
//      clicks that section in the sidebar, until the pane is on screen with the
//      section's content renewed (the steer script re-fetches it in place);
//   2. steered: the pane shows one section and the cashier clicks another, until the
//      new section's content is in the page.
// The full load is the pane navigating to the same address (prepare_back_office does a
// plain load), until the new document's load event has ended. Clicks are timed from the
// click event in the counter's page, loads from the command leaving it; the ends are
// timed in the pane's page. Both pages are on the same machine, so their wall-clock
// high-resolution times compare. The two kinds alternate within each round so that
// other load on the machine hits both alike. It runs once with the stand-in site on
// loopback and once with every request to the site held back 40 ms, as a distant site
// would. Prints figures and ratios; asserts nothing about time. Like the end-to-end
// tests it uses the demo ports: run it in a network namespace of its own.
import { startDemoBackend, type DemoBackend } from '../../tests/e2e/backend';
import { inView, newView, waitForShopSidebar } from '../../tests/e2e/backOffice';
import { signIn, waitFor } from '../../tests/e2e/cashier';
import { startCounter, startDisplay, type Counter, type Display } from '../../tests/e2e/harness';

const ROUNDS = 15;
const WARMUP = 2;
const SITE = 'https://localhost:24322';
const SITE_DELAY_MS = 40;

let display: Display;
let backend: DemoBackend;
let counter: Counter;
let main: string;
let pane: string;

const inPane = <T>(script: string, ...args: unknown[]) => inView(counter, pane, main, () => counter.run<T>(script, ...args));

interface PaneState {
  path: string;
  view: string | null;
  loadId: string | null;
  visible: boolean;
  mark: number | null;
  loadEnd: number;
}
const paneState = () =>
  inPane<PaneState>(`const nav = performance.getEntriesByType('navigation')[0];
    return { path: location.pathname, view: document.body && document.body.getAttribute('data-view'),
      loadId: document.documentElement.getAttribute('data-load-id'),
      visible: document.visibilityState === 'visible', mark: window.__benchMark ?? null,
      loadEnd: nav && nav.loadEventEnd > 0 ? performance.timeOrigin + nav.loadEventEnd : 0 }`);

/** In the pane: note the time the section has been swapped in while the page is on screen. */
const armSwapMark = () =>
  inPane(`if (window.__benchDisarm) window.__benchDisarm();
    window.__benchMark = null;
    let swapped = false;
    const check = () => {
      if (window.__benchMark === null && swapped && document.visibilityState === 'visible')
        window.__benchMark = performance.timeOrigin + performance.now();
    };
    // Only changes after this point are seen.
    const observer = new MutationObserver(() => { swapped = true; check(); });
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-navigations'] });
    document.addEventListener('visibilitychange', check);
    // The watchers of an earlier sample would otherwise fire for this one.
    window.__benchDisarm = () => { observer.disconnect(); document.removeEventListener('visibilitychange', check); };`);

/** In the counter's page: note the time of the next click on this sidebar entry. */
const armClick = (view: string) =>
  counter.run(
    `window.__benchClick = null;
     document.addEventListener('click', (e) => {
       if (e.target.closest('[data-testid=sidebar] button[data-view="' + arguments[0] + '"]'))
         window.__benchClick = performance.timeOrigin + performance.now();
     }, { capture: true, once: true });`,
    view,
  );

async function clickAndWaitForSwap(view: string): Promise<number> {
  const before = await paneState();
  await armSwapMark();
  await armClick(view);
  await counter.click(`[data-testid=sidebar] button[data-view="${view}"]`);
  const after = await waitFor(`pane on ${view}`, paneState, (s) => s.mark !== null && s.view === view, 20000);
  if (after.loadId !== before.loadId) throw new Error(`the pane reloaded for ${view}; nothing was steered`);
  const clicked = await counter.run<number>('return window.__benchClick');
  return after.mark! - clicked;
}

async function fullLoad(view: string): Promise<number> {
  const before = await paneState();
  const sent = await counter.runAsync<number>(
    `const done = arguments[arguments.length - 1];
     const t = performance.timeOrigin + performance.now();
     window.webkit.messageHandlers.orvani.postMessage(JSON.stringify({ cmd: 'prepare_back_office', args: { url: arguments[0] } }))
       .then(() => done(t), (e) => done(-1));`,
    `${SITE}/en/dashboard/${view}`,
  );
  if (sent < 0) throw new Error('prepare_back_office failed');
  const after = await waitFor(
    `full load of ${view}`,
    paneState,
    (s) => s.loadId !== before.loadId && s.view === view && s.loadEnd > 0 && s.visible,
    20000,
  );
  return after.loadEnd - sent;
}

async function toCounter() {
  await counter.click('[data-testid=sidebar] button[data-view="counter"]');
  await waitFor('pane hidden', paneState, (s) => !s.visible);
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const p90 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil(0.9 * xs.length) - 1)];
const fmt = (xs: number[]) => `median ${median(xs).toFixed(1).padStart(6)} ms, p90 ${p90(xs).toFixed(1).padStart(6)} ms`;

describe('back-office pane', () => {
  beforeAll(async () => {
    display = await startDisplay();
    backend = await startDemoBackend();
    counter = await startCounter({
      display: display.display,
      env: backend.counterEnv,
    });
    main = await counter.call('GET', '/window');
    await signIn(counter, backend.demo.email, backend.demo.password);
    pane = await newView(counter, [main], 'the pane');
    await waitForShopSidebar(counter);
    await waitFor('site signed in', paneState, (s) => s.path === '/en/dashboard' && s.loadEnd > 0);
  });
  afterAll(async () => {
    await counter?.stop();
    await backend?.stop();
    await display?.stop();
  });

  async function measure(conditions: string) {
    const shown: number[] = [];
    const shownFull: number[] = [];
    const steered: number[] = [];
    const steeredFull: number[] = [];
    // The pane is prepared on inventory once; every round starts from there.
    await clickAndWaitForSwap('inventory');
    for (let round = 0; round < WARMUP + ROUNDS; round++) {
      const keep = round >= WARMUP;
      const first = round % 2 === 0;
      // 1. At the counter, the pane prepared on inventory; click inventory. And the full load.
      const once = async () => {
        await toCounter();
        const ms = await clickAndWaitForSwap('inventory');
        if (keep) shown.push(ms);
      };
      const full = async () => {
        const ms = await fullLoad('inventory');
        if (keep) shownFull.push(ms);
      };
      // 2. On inventory, click expiry; and the full load of expiry; back to inventory.
      const steer = async () => {
        const ms = await clickAndWaitForSwap('expiry');
        if (keep) steered.push(ms);
        await clickAndWaitForSwap('inventory');
      };
      const fullSteer = async () => {
        const ms = await fullLoad('expiry');
        if (keep) steeredFull.push(ms);
        await fullLoad('inventory');
      };
      for (const step of first ? [once, full, steer, fullSteer] : [full, once, fullSteer, steer]) await step();
    }
    console.log(
      [
        `back-office pane, ${conditions}; ${ROUNDS} rounds after ${WARMUP} warm-up rounds:`,
        `  prepared section shown after a click   ${fmt(shown)}`,
        `  full page load of the same section     ${fmt(shownFull)}`,
        `  ratio full load / shown (medians)      ${(median(shownFull) / median(shown)).toFixed(2)}`,
        `  section change by steering             ${fmt(steered)}`,
        `  full page load of the same section     ${fmt(steeredFull)}`,
        `  ratio full load / steered (medians)    ${(median(steeredFull) / median(steered)).toFixed(2)}`,
      ].join('\n'),
    );
  }

  it('shown and steered, each against a full load of the same section', async () => {
    await measure('the stand-in site on loopback');
    // A shop's site is far away: every request of its pages and assets waits a while.
    for (const path of ['/en/', '/assets/']) backend.fault({ path, delayMs: SITE_DELAY_MS, times: 1_000_000 });
    try {
      await measure(`every request to the site delayed by ${SITE_DELAY_MS} ms`);
    } finally {
      backend.clearFaults();
    }
  });
});
