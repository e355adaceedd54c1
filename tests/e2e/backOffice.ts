// The back-office pane and the print preview as end-to-end tests reach them: under
// automation every webview of the counter is a WebDriver window of its own, so a test
// can look into the pane's page while the cashier's page stays where it was.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from './cashier';
import { ARTIFACTS, type Counter } from './harness';

export const PANE_USER_AGENT =
  'Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko) OstrevinDesktopShell/0.2 OrvaniPrefs/1';

export const handles = (c: Counter) => c.call('GET', '/window/handles') as Promise<string[]>;

/** Runs `fn` with WebDriver's commands aimed at another view, then returns to `back`. */
export async function inView<T>(c: Counter, handle: string, back: string, fn: () => Promise<T>): Promise<T> {
  await c.call('POST', '/window', { handle });
  try {
    return await fn();
  } finally {
    await c.call('POST', '/window', { handle: back });
  }
}

/** The handle of a view that appears besides the ones already known. */
export async function newView(c: Counter, known: string[], what: string, timeoutMs = 20000): Promise<string> {
  const list = await waitFor(what, () => handles(c), (h) => h.some((x) => !known.includes(x)), timeoutMs);
  return list.find((x) => !known.includes(x))!;
}

/** What the X server shows: the main window with its child views and other windows. */
export function screenOf(display: string, name: string): string {
  mkdirSync(ARTIFACTS, { recursive: true });
  const file = join(ARTIFACTS, `${name}.png`);
  execFileSync('import', ['-display', display, '-window', 'root', file]);
  return file;
}

/** The colour of one pixel of a picture, as ImageMagick names it ("srgb(255,0,255)"). */
export function pixel(file: string, x: number, y: number): string {
  return execFileSync('convert', [file, '-format', `%[pixel:p{${x},${y}}]`, 'info:'], { encoding: 'utf8' }).trim();
}

/** Names of the top-level windows the X server knows, by title. */
export function windowTitles(display: string): string[] {
  const tree = execFileSync('xwininfo', ['-display', display, '-root', '-children'], { encoding: 'utf8' });
  return [...tree.matchAll(/^\s+0x[0-9a-f]+ "([^"]*)"/gm)].map((m) => m[1]);
}

/**
 * Waits until the sidebar holds the shop's own navigation model and logo: until then
 * a refresh may move the entries under a click.
 */
export async function waitForShopSidebar(c: Counter): Promise<void> {
  await c.find('[data-testid=sidebar] button[data-view="sales"]', 30000);
  await c.find('[data-testid=shop-logo]', 30000);
}
