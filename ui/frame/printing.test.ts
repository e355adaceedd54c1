import { autoPrintOf, paperWidthOf, paperWidthOfEvent, printPage, schedulePrint } from './printing';

describe('printing after a save', () => {
  it('asks the host to print; when the host refuses, the page prints itself', async () => {
    const seen: string[] = [];
    await printPage({ invoke: async (cmd) => void seen.push(cmd), pagePrint: () => seen.push('page') });
    await printPage({
      invoke: async (cmd) => {
        seen.push(cmd);
        throw new Error('print failed');
      },
      pagePrint: () => seen.push('page'),
    });
    expect(seen).toEqual(['print_page', 'print_page', 'page']);
  });

  it('starts the print 100 ms after the save, without waiting for it', () => {
    const timers: number[] = [];
    schedulePrint(undefined, { setTimer: (_fn, ms) => timers.push(ms), invoke: async () => undefined });
    expect(timers).toEqual([100]);
  });
});

describe('stored print settings', () => {
  it.each<[string | null, 58 | 80]>([
    [null, 80],
    ['58', 58],
    ['80', 80],
    ['58 ', 80],
    ['72', 80],
  ])('thermal_width %j reads as %i', (stored, width) => {
    expect(paperWidthOf(stored)).toBe(width);
  });

  it.each<[unknown, 58 | 80]>([
    [58, 58],
    ['58', 80],
    [null, 80],
    [57, 80],
  ])('the thermal-width event %j gives %i', (payload, width) => {
    expect(paperWidthOfEvent(payload)).toBe(width);
  });

  it.each<[string | null, boolean]>([
    [null, true],
    ['1', true],
    ['0', false],
    ['false', true],
  ])('auto_print %j reads as %s', (stored, on) => {
    expect(autoPrintOf(stored)).toBe(on);
  });
});
