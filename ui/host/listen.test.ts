import { deliverEventForTest, listen, setTransport, type Args } from './index';

/** A host whose answers to `plugin:event|listen` the test settles by hand. */
function manualHost() {
  const calls: { cmd: string; args: Args; settle: (error?: Error) => void }[] = [];
  setTransport({
    invoke: (cmd, args) =>
      new Promise((resolve, reject) => {
        calls.push({ cmd, args, settle: (error) => (error ? reject(error) : resolve(null)) });
      }),
  });
  return calls;
}

const settled = <T>(p: Promise<T>) => p.then((v) => ({ ok: true as const, v }), (e: unknown) => ({ ok: false as const, e }));

afterEach(() => setTransport(null));

test('listeners that join a pending subscription share its failure, and the next listener asks again', async () => {
  const calls = manualHost();
  const seen: string[] = [];
  const first = settled(listen('thermal-width', () => seen.push('first')));
  const second = settled(listen('thermal-width', () => seen.push('second')));
  expect(calls.map((c) => c.cmd)).toEqual(['plugin:event|listen']);
  calls[0].settle(new Error('no such event'));
  const outcomes = await Promise.all([first, second]);
  expect(outcomes.map((o) => o.ok)).toEqual([false, false]);
  deliverEventForTest('thermal-width', 58);
  expect(seen).toEqual([]);

  const third = settled(listen('thermal-width', () => seen.push('third')));
  expect(calls.map((c) => c.cmd)).toEqual(['plugin:event|listen', 'plugin:event|listen']);
  calls[1].settle();
  expect((await third).ok).toBe(true);
  deliverEventForTest('thermal-width', 58);
  expect(seen).toEqual(['third']);
  const off = (await third) as { ok: true; v: () => void };
  off.v();
});

test('one host subscription serves every listener; it ends with the last of them', async () => {
  const calls = manualHost();
  const seen: unknown[] = [];
  const a = listen('hide-dashboard', (p) => seen.push(['a', p]));
  const b = listen('hide-dashboard', (p) => seen.push(['b', p]));
  calls[0].settle();
  const [offA, offB] = await Promise.all([a, b]);
  deliverEventForTest('hide-dashboard', true);
  offA();
  offA();
  deliverEventForTest('hide-dashboard', false);
  expect(seen).toEqual([['a', true], ['b', true], ['b', false]]);
  expect(calls.map((c) => c.cmd)).toEqual(['plugin:event|listen']);
  offB();
  expect(calls.map((c) => [c.cmd, c.args])).toEqual([
    ['plugin:event|listen', { event: 'hide-dashboard' }],
    ['plugin:event|unlisten', { event: 'hide-dashboard' }],
  ]);
  calls[1].settle();
});
