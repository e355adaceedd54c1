import {
  type KeyRun,
  CustomerSearchDriver,
  groupSearchRows,
  ProductSearchDriver,
  ScanDetector,
  todayUtc,
  type CustomerMatch,
  type ProductMatch,
  type TimerApi,
} from './search';
import { likePattern, type ProductSearchRow } from '../store/catalog';

/** Timers that run only when the test moves the clock. */
class ManualClock implements TimerApi {
  t = 0;
  private next = 1;
  private timers = new Map<number, { at: number; fn: () => void }>();
  setTimeout(fn: () => void, ms: number): unknown {
    const id = this.next++;
    this.timers.set(id, { at: this.t + ms, fn });
    return id;
  }
  clearTimeout(handle: unknown): void {
    this.timers.delete(handle as number);
  }
  advance(ms: number): void {
    const until = this.t + ms;
    for (;;) {
      const due = [...this.timers.entries()].filter(([, v]) => v.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.timers.delete(due[0]);
      this.t = due[1].at;
      due[1].fn();
    }
    this.t = until;
  }
}

const flush = () => new Promise((r) => setTimeout(r, 0));

test('likePattern escapes backslash, percent and underscore', () => {
  expect(likePattern('10%_a')).toBe('%10\\%\\_a%');
  expect(likePattern('a\\b')).toBe('%a\\\\b%');
  expect(likePattern('plain')).toBe('%plain%');
});

test('todayUtc is the UTC date, not the local one', () => {
  expect(todayUtc(new Date('2025-03-01T23:30:00-05:00'))).toBe('2025-03-02');
  expect(todayUtc(new Date('2025-03-02T03:00:00+05:00'))).toBe('2025-03-01');
});

describe('groupSearchRows', () => {
  const row = (id: string, name: string, b: Partial<ProductSearchRow> | null): ProductSearchRow => ({
    id,
    name,
    salt: null,
    batch_id: null,
    batch_no: null,
    exp_date: null,
    qty_remaining: null,
    sale_price_minor: null,
    currency_code: null,
    ...(b ?? {}),
  });
  const today = '2025-03-10';

  test('keeps sellable batches only, earliest first, stock before no stock', () => {
    const rows = [
      row('a', 'Alpha', { batch_id: 'a1', exp_date: '2025-03-09', qty_remaining: 5, sale_price_minor: 1 }), // expired yesterday
      row('b', 'Beta', { batch_id: 'b2', exp_date: '2026-01-01', qty_remaining: 2, sale_price_minor: 10, batch_no: 'B2', currency_code: 'PKR' }),
      row('b', 'Beta', { batch_id: 'b1', exp_date: today, qty_remaining: 1, sale_price_minor: 11 }), // expires today
      row('b', 'Beta', { batch_id: 'b0', exp_date: '2025-12-01', qty_remaining: 0, sale_price_minor: 9 }),
      row('c', 'Gamma', null),
      row('d', 'Delta', { batch_id: 'd1', exp_date: '2027-01-01', qty_remaining: 3, sale_price_minor: 5 }),
      row('d', 'Delta', { batch_id: 'd2', exp_date: null, qty_remaining: 3, sale_price_minor: 5 }),
    ];
    const out = groupSearchRows(rows, today);
    expect(out.map((p) => p.id)).toEqual(['b', 'd', 'a', 'c']);
    expect(out[0].batches).toEqual([
      { batch_id: 'b1', batch_no: '', exp_date: today, qty_remaining: 1, sale_price_minor: 11, currency_code: 'PKR' },
      { batch_id: 'b2', batch_no: 'B2', exp_date: '2026-01-01', qty_remaining: 2, sale_price_minor: 10, currency_code: 'PKR' },
    ]);
    expect(out[1].batches.map((b) => b.batch_id)).toEqual(['d1']);
    expect(out[2].batches).toEqual([]);
  });

  test('equal expiry dates keep row order', () => {
    const rows = ['z', 'y', 'x'].map((id) => row('p', 'P', { batch_id: id, exp_date: '2030-01-01', qty_remaining: 1, sale_price_minor: 1 }));
    expect(groupSearchRows(rows, today)[0].batches.map((b) => b.batch_id)).toEqual(['z', 'y', 'x']);
  });
});

describe('scanner detection', () => {
  // Each step: key and gap since the previous key in ms.
  const run = (steps: [string, number][]) => {
    let t = 1_000_000;
    const d = new ScanDetector(() => t);
    return steps.map(([key, gap]) => {
      t += gap;
      return d.key(key);
    });
  };
  const fast = (code: string, gap = 10): [string, number][] => [...code].map((c) => [c, gap] as [string, number]);

  test.each<{ name: string; steps: [string, number][]; last: string }>([
    { name: 'scanner burst with Enter', steps: [['8', 500], ...fast('901234'), ['Enter', 15]], last: 'scan:8901234' },
    { name: 'typed by hand (gaps of 60 ms)', steps: [...fast('8901234', 60), ['Enter', 60]], last: 'enter' },
    { name: 'typed fast by hand (gaps of 40 ms)', steps: [['5', 500], ...fast('000', 40), ['Enter', 40]], last: 'enter' },
    { name: 'one key stalled 110 ms inside a burst', steps: [['8', 500], ...fast('90'), ['1', 110], ...fast('234'), ['Enter', 10]], last: 'scan:8901234' },
    { name: 'Enter stalled 110 ms after a burst', steps: [['8', 500], ...fast('901234'), ['Enter', 110]], last: 'scan:8901234' },
    // A loaded machine holds keys back: between fast keys that is a stall, not typing.
    { name: 'Enter held back 300 ms after a burst', steps: [['8', 500], ...fast('901234'), ['Enter', 300]], last: 'scan:8901234' },
    { name: 'one key held back 225 ms inside a burst', steps: [['8', 500], ...fast('96000'), ['0', 225], ...fast('100014'), ['Enter', 10]], last: 'scan:8960000100014' },
    { name: 'two stalls inside a burst', steps: [['8', 500], ...fast('960'), ['0', 300], ...fast('001'), ['0', 400], ...fast('0014'), ['Enter', 10]], last: 'scan:8960000100014' },
    { name: 'three stalls: the code begins after the third from the end', steps: [['8', 500], ...fast('96'), ['0', 300], ...fast('00'), ['0', 300], ...fast('10'), ['0', 300], ...fast('014'), ['Enter', 10]], last: 'scan:0000100014' },
    { name: 'Enter arriving a second after a burst', steps: [['8', 500], ...fast('901234'), ['Enter', 1000]], last: 'enter' },
    { name: 'a pause after slow keys is no stall', steps: [...fast('12', 60), ['3', 300], ...fast('4'), ['Enter', 10]], last: 'enter' },
    { name: 'fast pairs with pauses between, as hands roll keys', steps: [['1', 500], ['2', 30], ['3', 300], ['4', 30], ['Enter', 100]], last: 'enter' },
    { name: 'a short burst stalled too much on average', steps: [['8', 500], ['9', 100], ['0', 10], ['1', 10], ['Enter', 30]], last: 'enter' },
    { name: 'a word typed just before a burst is not part of the code', steps: [...fast('pana', 150), ['8', 150], ...fast('901234'), ['Enter', 10]], last: 'scan:8901234' },
    { name: 'fewer than 4 characters', steps: [['1', 500], ...fast('23'), ['Enter', 10]], last: 'enter' },
    { name: 'exactly 4 characters', steps: [['1', 500], ...fast('234'), ['Enter', 10]], last: 'scan:1234' },
    { name: 'a key after a long pause restarts the buffer', steps: [...fast('abcd'), ['9', 600], ...fast('876'), ['Enter', 5]], last: 'scan:9876' },
    { name: 'Shift before capitals neither counts nor breaks the burst', steps: [['A', 500], ['Shift', 5], ['B', 5], ['Shift', 5], ['C', 5], ['D', 5], ['Enter', 5]], last: 'scan:ABCD' },
    { name: 'ArrowDown then Enter 30 ms apart is an Enter', steps: [['ArrowDown', 500], ['Enter', 30]], last: 'enter' },
    { name: 'ArrowDown after typed text still lets Enter through', steps: [...fast('pana', 20), ['ArrowDown', 30], ['Enter', 30]], last: 'enter' },
    { name: 'a named key in a burst breaks it', steps: [['1', 500], ...fast('23'), ['Tab', 5], ...fast('45'), ['Enter', 5]], last: 'enter' },
    { name: 'a named key before a burst is not part of it', steps: [['Backspace', 500], ['8', 5], ...fast('901'), ['Enter', 5]], last: 'scan:8901' },
    { name: 'a code point outside the basic plane is one character', steps: [['𝟘', 500], ...fast('123'), ['Enter', 5]], last: 'scan:𝟘123' },
    { name: 'three characters with a Shift are still too few', steps: [['Shift', 500], ['A', 5], ...fast('BC'), ['Enter', 5]], last: 'enter' },
  ])('$name', ({ steps, last }) => {
    const v = run(steps).at(-1)!;
    expect(v.kind === 'scan' ? `scan:${v.code}` : v.kind).toBe(last);
  });

  test('buffered keys are numbered and the scan says where its code began, so a field can be put back', () => {
    const out = run([['7', 500], ['8', 10], ['9', 10], ['x', 600], ['y', 10], ['Shift', 5], ['Tab', 5], ['z', 10]]);
    expect(out.map((v) => (v.kind === 'key' ? v.index : v.kind))).toEqual([0, 1, 2, 0, 1, null, null, 0]);
    const afterEnter = run([...fast('1234'), ['Enter', 10], ['5', 10]]).at(-1)!;
    expect(afterEnter).toEqual({ kind: 'key', index: 0 });
    const typedThenScanned = run([...fast('pana', 150), ['8', 150], ...fast('901'), ['Enter', 10]]).at(-1)!;
    expect(typedThenScanned).toEqual({ kind: 'scan', code: '8901', from: 4 });
  });

  test.each<{ name: string; steps: [string, number][]; run: KeyRun | undefined }>([
    { name: 'a burst the webview handed over 55 ms apart', steps: [['8', 500], ...fast('96000010', 55), ['Enter', 50]], run: { code: '896000010', from: 0, afterPause: 0 } },
    { name: 'a burst held back up to 450 ms per key', steps: [['8', 500], ...fast('96000', 60), ['0', 450], ...fast('1234', 60), ['Enter', 200]], run: { code: '89600001234', from: 0, afterPause: 0 } },
    { name: 'a lone key, then 300 ms, then a burst: the lone key reads as typed by hand', steps: [['8', 500], ['9', 300], ...fast('6000', 60), ['Enter', 60]], run: { code: '896000', from: 0, afterPause: 1 } },
    { name: 'an amount typed by hand, a pause, a burst', steps: [['5', 500], ...fast('00', 150), ['8', 300], ...fast('960001', 60), ['Enter', 60]], run: { code: '5008960001', from: 0, afterPause: 3 } },
    { name: 'a pause that leaves fewer than 4 keys after it', steps: [['8', 500], ...fast('9600', 60), ['0', 450], ...fast('12', 60), ['Enter', 60]], run: { code: '89600012', from: 0, afterPause: 0 } },
    { name: 'keys after a pause longer than a stall: only those', steps: [...fast('12', 300), ['3', 600], ...fast('456', 90), ['Enter', 100]], run: { code: '3456', from: 0, afterPause: 0 } },
    { name: 'an Enter after 501 ms', steps: [['1', 500], ...fast('2345', 60), ['Enter', 501]], run: undefined },
    { name: 'a named key ends what came before', steps: [['1', 500], ...fast('23', 60), ['Backspace', 60], ...fast('456', 60), ['Enter', 60]], run: undefined },
    { name: 'three keys are too few', steps: [['1', 500], ...fast('23', 60), ['Enter', 60]], run: undefined },
  ])('an Enter after keys too slow for a scan: $name', ({ steps, run: expected }) => {
    const v = run(steps).at(-1)!;
    expect(v).toEqual(expected === undefined ? { kind: 'enter' } : { kind: 'enter', run: expected });
  });

  test('every Enter empties the buffer', () => {
    const out = run([['1', 500], ...fast('23'), ['Enter', 10], ['4', 10], ['Enter', 10]]);
    expect(out.at(-3)!.kind).toBe('enter');
    expect(out.at(-1)!.kind).toBe('enter'); // "4" alone, not "1234"
  });
});

describe('typed product search', () => {
  const match = (id: string, stock = 1): ProductMatch => ({
    id,
    name: id,
    salt: null,
    batches: stock > 0 ? [{ batch_id: `${id}-b`, batch_no: '', exp_date: '2030-01-01', qty_remaining: stock, sale_price_minor: 100, currency_code: 'PKR' }] : [],
  });

  function setup() {
    const clock = new ManualClock();
    const calls: { text: string; resolve: (r: ProductMatch[]) => void; reject: (e: Error) => void }[] = [];
    const driver = new ProductSearchDriver({
      timers: clock,
      search: (text) => new Promise((resolve, reject) => calls.push({ text, resolve, reject })),
    });
    return { clock, calls, driver };
  }

  test('waits 150 ms after the last change and runs one query', async () => {
    const { clock, calls, driver } = setup();
    driver.setText('p');
    clock.advance(100);
    driver.setText('pa');
    clock.advance(149);
    expect(calls).toHaveLength(0);
    expect(driver.state.busy).toBe(true);
    clock.advance(1);
    expect(calls.map((c) => c.text)).toEqual(['pa']);
    calls[0].resolve([match('a'), match('b')]);
    await flush();
    expect(driver.state).toMatchObject({ open: true, highlight: 0, busy: false });
    expect(driver.state.results.map((m) => m.id)).toEqual(['a', 'b']);
  });

  test('a result overtaken by a newer search is dropped', async () => {
    const { clock, calls, driver } = setup();
    driver.setText('pan');
    clock.advance(150);
    driver.setText('pana');
    clock.advance(150);
    calls[1].resolve([match('new')]);
    await flush();
    calls[0].resolve([match('old')]);
    await flush();
    expect(driver.state.results.map((m) => m.id)).toEqual(['new']);
  });

  test('blank text clears at once and runs nothing', async () => {
    const { clock, calls, driver } = setup();
    driver.setText('pa');
    clock.advance(150);
    calls[0].resolve([match('a')]);
    await flush();
    driver.setText('   ');
    clock.advance(500);
    expect(calls).toHaveLength(1);
    expect(driver.state).toMatchObject({ results: [], open: false, busy: false });
  });

  test('an empty result closes the dropdown; a failed one keeps the list', async () => {
    const { clock, calls, driver } = setup();
    driver.setText('a');
    clock.advance(150);
    calls[0].resolve([match('a')]);
    await flush();
    driver.setText('ab');
    clock.advance(150);
    calls[1].reject(new Error('disk I/O error'));
    await flush();
    expect(driver.state).toMatchObject({ open: true, busy: false });
    expect(driver.state.results.map((m) => m.id)).toEqual(['a']);
    driver.setText('abc');
    clock.advance(150);
    calls[2].resolve([]);
    await flush();
    expect(driver.state).toMatchObject({ open: false, results: [] });
  });

  test.each([
    ['typed', 'product search failed:'],
    ['scanned', 'scanned code search failed:'],
  ])('a failed %s search leaves a log line with the reason', async (way, line) => {
    const { clock, calls, driver } = setup();
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    try {
      let scanned: Promise<ProductMatch | null> | null = null;
      if (way === 'typed') {
        driver.setText('pan');
        clock.advance(150);
      } else {
        scanned = driver.scan('8901234');
      }
      calls[0].reject(new Error('database is locked'));
      await flush();
      if (scanned) expect(await scanned).toBeNull();
      expect(log.mock.calls).toEqual([[line, 'database is locked']]);
    } finally {
      log.mockRestore();
    }
  });

  test('a scan drops the typed search its characters started', async () => {
    const { clock, calls, driver } = setup();
    driver.setText('8901');
    clock.advance(150); // the typed search is already running
    const scanned = driver.scan('8901234');
    calls[1].resolve([match('scanned'), match('other')]);
    expect((await scanned)?.id).toBe('scanned');
    calls[0].resolve([match('typed')]);
    await flush();
    expect(driver.state.results).toEqual([]);
    expect(driver.state.busy).toBe(false);
  });

  test('a scan whose first match has no stock adds nothing', async () => {
    const { calls, driver } = setup();
    const scanned = driver.scan('1234');
    calls[0].resolve([match('empty', 0), match('stocked')]);
    expect(await scanned).toBeNull();
  });

  describe('Enter takes the results of the text now in the box', () => {
    test('an older listing is not used while the newer text waits for its delay', async () => {
      const { clock, calls, driver } = setup();
      driver.setText('pana');
      clock.advance(150);
      calls[0].resolve([match('Panadol 500mg'), match('Panadol Extra')]);
      await flush();
      driver.setText('dol e');
      const chosen = driver.current();
      expect(calls.map((c) => c.text)).toEqual(['pana', 'dol e']);
      calls[1].resolve([match('Panadol Extra')]);
      expect((await chosen)?.id).toBe('Panadol Extra');
      clock.advance(500);
      expect(calls).toHaveLength(2); // the waiting search was taken over, not run again
    });

    test('shown results of the same text give the highlighted row at once', async () => {
      const { clock, calls, driver } = setup();
      driver.setText('pan');
      clock.advance(150);
      calls[0].resolve([match('a'), match('b')]);
      await flush();
      driver.moveHighlight(1);
      expect((await driver.current())?.id).toBe('b');
      expect(calls).toHaveLength(1);
    });

    test('text changed while the search runs: nothing is added', async () => {
      const { calls, driver } = setup();
      driver.setText('pan');
      const chosen = driver.current();
      driver.setText('pana');
      calls[0].resolve([match('a')]);
      expect(await chosen).toBeNull();
    });

    test.each([
      { name: 'blank text', text: '  ', results: null },
      { name: 'no match', text: 'zzz', results: [] as ProductMatch[] },
      { name: 'first match out of stock', text: 'x', results: [match('x', 0)] },
    ])('$name: nothing to add', async ({ text, results }) => {
      const { calls, driver } = setup();
      driver.setText(text);
      const chosen = driver.current();
      if (results) calls[0].resolve(results);
      expect(await chosen).toBeNull();
    });
  });

  test('highlight stays within the list; rows without stock cannot be chosen', async () => {
    const { clock, calls, driver } = setup();
    driver.setText('x');
    clock.advance(150);
    calls[0].resolve([match('a'), match('b', 0)]);
    await flush();
    driver.moveHighlight(-1);
    expect(driver.state.highlight).toBe(0);
    driver.moveHighlight(1);
    driver.moveHighlight(1);
    expect(driver.state.highlight).toBe(1);
    expect(driver.highlighted()).toBeNull();
    driver.moveHighlight(-1);
    expect(driver.highlighted()?.id).toBe('a');
  });

  test('leaving the box closes the dropdown 150 ms later unless the focus comes back', async () => {
    const { clock, calls, driver } = setup();
    driver.setText('x');
    clock.advance(150);
    calls[0].resolve([match('a')]);
    await flush();
    driver.blur();
    clock.advance(149);
    expect(driver.state.open).toBe(true);
    driver.focus();
    clock.advance(500);
    expect(driver.state.open).toBe(true);
    driver.blur();
    clock.advance(150);
    expect(driver.state.open).toBe(false);
  });
});

describe('customer search driving', () => {
  const c = (id: string): CustomerMatch => ({ id, type: 'customer', name: id, phone: null, credit_limit_minor: null });

  test('queries only for a credit sale without a chosen customer, 200 ms after the last change', async () => {
    const clock = new ManualClock();
    const seen: string[] = [];
    const lists: CustomerMatch[][] = [];
    const d = new CustomerSearchDriver(
      (l) => lists.push(l),
      async (text) => {
        seen.push(text);
        return [c(text)];
      },
      clock,
    );
    d.update({ text: 'al', method: 'cash', chosen: null });
    clock.advance(500);
    d.update({ text: 'al', method: 'udhaar', chosen: null });
    clock.advance(199);
    d.update({ text: 'ali', method: 'udhaar', chosen: null });
    clock.advance(200);
    await flush();
    d.update({ text: 'ali', method: 'udhaar', chosen: c('ali') });
    clock.advance(500);
    await flush();
    expect(seen).toEqual(['ali']);
    expect(lists.map((l) => l[0].id)).toEqual(['ali']);
  });

  test('a failed query is reported, unless a later change overtook it', async () => {
    const clock = new ManualClock();
    const failures: unknown[] = [];
    const lists: CustomerMatch[][] = [];
    let fail: (e: Error) => void = () => undefined;
    const d = new CustomerSearchDriver(
      (l) => lists.push(l),
      (text) => (text === 'slow' ? new Promise((_, reject) => (fail = reject)) : Promise.reject(new Error(`bad ${text}`))),
      clock,
      (e) => failures.push(e),
    );
    d.update({ text: 'x', method: 'udhaar', chosen: null });
    clock.advance(200);
    await flush();
    expect(failures).toEqual([new Error('bad x')]);
    d.update({ text: 'slow', method: 'udhaar', chosen: null });
    clock.advance(200);
    d.update({ text: 'slow', method: 'cash', chosen: null });
    fail(new Error('too late'));
    await flush();
    expect(failures).toHaveLength(1);
    expect(lists).toEqual([]);
  });
});
