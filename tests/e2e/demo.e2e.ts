// The scripted demo behind `make run` on a machine without a display: it opens the
// counter and leaves screenshots of what a cashier would see in artifacts/.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { startCounter, startDisplay, type Counter, type Display } from './harness';

let display: Display;
let counter: Counter;

beforeAll(async () => {
  display = await startDisplay();
  counter = await startCounter({ display: display.display });
});
afterAll(async () => {
  await counter?.stop();
  await display?.stop();
});

it('opens the counter', async () => {
  await counter.waitForText('.signin-heading', 'Sign in');
  const file = await counter.screenshot('demo-start');
  expect(file).toMatch(/demo-start\.png$/);
});
