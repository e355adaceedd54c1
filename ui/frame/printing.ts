// Printing a saved sale: the host prints the counter page (whose print rules leave only
// the receipt); should the host refuse, the page's own print takes over.
import { PRINT_DELAY_MS } from '../counter/checkout';
import { invoke } from '../host';

export interface PrintDeps {
  invoke?: (cmd: string) => Promise<unknown>;
  pagePrint?: () => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
}

/** Prints the page once, falling back to the page's print function. */
export async function printPage(deps: PrintDeps = {}): Promise<void> {
  const call = deps.invoke ?? ((cmd: string) => invoke(cmd));
  try {
    await call('print_page');
  } catch {
    (deps.pagePrint ?? (() => window.print()))();
  }
}

/** Starts the print of the receipt a moment after a save, without holding up the counter. */
export function schedulePrint(delayMs: number = PRINT_DELAY_MS, deps: PrintDeps = {}): void {
  const setTimer = deps.setTimer ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
  setTimer(() => void printPage(deps), delayMs);
}

/** "58" is 58 mm paper; anything else, and nothing, is 80 mm. */
export function paperWidthOf(stored: string | null | undefined): 58 | 80 {
  return stored === '58' ? 58 : 80;
}

/** The host event's payload: exactly the number 58 is narrow paper. */
export function paperWidthOfEvent(payload: unknown): 58 | 80 {
  return payload === 58 ? 58 : 80;
}

/** Only "0" turns automatic printing off. */
export function autoPrintOf(stored: string | null | undefined): boolean {
  return stored !== '0';
}
