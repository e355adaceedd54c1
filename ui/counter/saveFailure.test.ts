import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fill, messages } from '../text/messages';
import { HostError, type HostErrorKind } from '../host';
import { startTestStore, type TestStore } from '../../tests/support/testStore';
import { checkout, checkoutInput } from './checkout';
import { saveFailureText } from './saveFailure';

test.each<[HostErrorKind, string]>([
  ['disk_full', messages.counter.notSavedDiskFull],
  ['read_only', messages.counter.notSavedReadOnly],
  ['io', messages.counter.notSavedDiskError],
  ['store_unavailable', fill(messages.counter.notSavedStoreUnopened, { error: 'the reason' })],
  ['store_refused', fill(messages.counter.notSavedStoreUnopened, { error: 'the reason' })],
  ['store_damaged', fill(messages.counter.notSavedStoreUnopened, { error: 'the reason' })],
  // A statement the store refused on its own terms keeps its text, as a check's message.
  ['sql', 'the reason'],
  ['internal', 'the reason'],
])('a save that failed with %s tells the cashier so in the shop’s words', (kind, text) => {
  expect(saveFailureText(new HostError('the reason', kind))).toBe(text);
});

test('the distinct failures read differently and each says the bill was not saved', () => {
  const texts = (['disk_full', 'read_only', 'store_refused'] as const).map((k) => saveFailureText(new HostError('x', k)));
  expect(new Set(texts).size).toBe(3);
  for (const t of texts) expect(t).toContain('NOT saved');
});

describe('a store that cannot be opened', () => {
  let dir: string;
  let store: TestStore;
  beforeEach(async () => {
    dir = mkdtempSync(join(tmpdir(), 'orvani-refused-'));
    writeFileSync(join(dir, 'ostrevin.db'), 'this is not a database file'.repeat(200));
    store = await startTestStore({ dataDir: dir, open: false });
  });
  afterEach(async () => {
    await store.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  test('checkout names it with the way out and the store’s reason, and keeps the sale on screen', async () => {
    const input = checkoutInput({
      cart: [{ productId: 'p', productName: 'Panadol', batchId: 'b', batchNo: 'L1', qty: 1, unitPriceMinor: 1000, maxQty: 5 }],
      online: false,
    });
    const out = await checkout(input);
    expect(out.message).toBe(
      fill(messages.counter.notSavedStoreUnopened, {
        error: 'loading sqlite:ostrevin.db failed: the file is not an SQLite database',
      }),
    );
    expect(out.kind).toBe('refused');
    expect(out.effects).toEqual([]);
  });
});
