// Sales when the disk under the store is full or read-only, and two programs selling on
// one data folder at once: the cashier is told plainly, and nothing is half-written.
import { AsyncLocalStorage } from 'node:async_hooks';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { messages } from '../../ui/text/messages';
import { setTransport } from '../../ui/host';
import { addProduct, type BatchMemory, type CartLine } from '../../ui/counter/cart';
import { checkout, checkoutInput, type CheckoutInput, type CheckoutOutcome } from '../../ui/counter/checkout';
import { searchProducts } from '../../ui/counter/search';
import { seedBatches, seedProducts, seedShop } from '../support/counterFixtures';
import { DB_URL, openStore, resetStoreForTests } from '../../ui/store';
import { startSqlTool, type SqlTool } from '../support/sqlTool';

const STOCK = 100_000;
const PRODUCTS = [
  { id: 'disk-a', name: 'Diskazole 20mg' },
  { id: 'disk-b', name: 'Diskofen 400mg' },
];
// Only root may make a file system of its own; elsewhere these cases cannot be staged.
const canMount = process.getuid?.() === 0;

let dirs: string[] = [];
const tools: SqlTool[] = [];
afterEach(async () => {
  setTransport(null);
  resetStoreForTests();
  for (const t of tools.splice(0)) await t.stop();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
  dirs = [];
});

function freshDir(): string {
  const d = mkdtempSync(join(tmpdir(), 'orvani-disk-'));
  dirs.push(d);
  return d;
}

function use(tool: SqlTool): SqlTool {
  tools.push(tool);
  setTransport(tool);
  resetStoreForTests();
  return tool;
}

async function seed(): Promise<void> {
  await seedShop();
  await seedProducts(PRODUCTS);
  await seedBatches(PRODUCTS.map((p) => ({ id: `${p.id}-1`, product_id: p.id, exp_date: '2031-01-01', qty_remaining: STOCK, sale_price_minor: 1500 })));
}

async function cartOf(): Promise<{ cart: CartLine[]; remembered: BatchMemory }> {
  let cart: CartLine[] = [];
  let remembered: BatchMemory = new Map();
  for (const p of PRODUCTS) {
    const [match] = await searchProducts(p.name);
    for (let i = 0; i < 2; i++) ({ cart, memory: remembered } = addProduct(cart, remembered, match));
  }
  return { cart, remembered };
}

const sale = async (): Promise<CheckoutOutcome & { asked: CheckoutInput }> => {
  const asked = checkoutInput({ ...(await cartOf()), autoPrint: false, online: false, payment: { remarkText: 'x'.repeat(300) } });
  return { ...(await checkout(asked, { log: () => undefined })), asked };
};

/** Every bill has all of its lines, and the stock is what the stored bills left. */
async function wholeStore(): Promise<{ bills: number; partBills: number; stockOff: number; numbers: number }> {
  const db = await openStore();
  const [row] = await db.select<{ bills: number; numbers: number }>(
    'SELECT COUNT(*) AS bills, COUNT(DISTINCT provisional_no) AS numbers FROM bills',
  );
  const [part] = await db.select<{ n: number }>(
    'SELECT COUNT(*) AS n FROM bills b WHERE (SELECT COUNT(*) FROM bill_lines l WHERE l.bill_id = b.id) != 2',
  );
  const [off] = await db.select<{ n: number }>(
    `SELECT COUNT(*) AS n FROM batches t WHERE t.qty_remaining != ${STOCK} - ` +
      '(SELECT COALESCE(SUM(l.qty), 0) FROM bill_lines l JOIN bills b ON b.id = l.bill_id WHERE l.batch_id = t.id)',
  );
  return { bills: Number(row.bills), partBills: Number(part.n), stockOff: Number(off.n), numbers: Number(row.numbers) };
}

describe.skipIf(!canMount)('the disk under the store', () => {
  it('fills up during sales: the cashier reads that the disk is full, the cart stays, nothing is half-written', async () => {
    const dir = freshDir();
    // A small file system of the tool's own over the data folder, gone when it ends.
    use(startSqlTool(dir, {
      launcher: ['unshare', '-m', 'sh', '-c', 'mount -t tmpfs -o size=1m tmpfs "$0" && exec "$@"', dir],
    }));
    await seed();
    let shown = 0;
    let refused: Awaited<ReturnType<typeof sale>> | null = null;
    while (refused === null && shown < 2000) {
      const out = await sale();
      if (out.effects.some((e) => e.kind === 'receipt')) shown += 1;
      else refused = out;
    }
    expect(refused).not.toBeNull();
    const { asked, ...out } = refused!;
    expect(out.message).toBe(messages.counter.notSavedDiskFull);
    // refused, not ignored: the screen keeps the cart and the texts it asked with
    expect(out.kind).toBe('refused');
    expect(asked.cart.length).toBeGreaterThan(0);
    const store = await wholeStore();
    expect(store).toEqual({ bills: shown, partBills: 0, stockOff: 0, numbers: shown });
    expect(shown).toBeGreaterThan(0);
  });

  it('is read-only: the sale is refused with words that say so and the file stays as it was', async () => {
    const dir = freshDir();
    use(startSqlTool(dir));
    await seed();
    const first = await sale();
    expect(first.effects.some((e) => e.kind === 'receipt')).toBe(true);
    // The next customer's cart is made while the disk is still writable.
    const asked = checkoutInput({ ...(await cartOf()), autoPrint: false, online: false });
    for (const t of tools.splice(0)) await t.stop();

    use(startSqlTool(dir, {
      launcher: ['unshare', '-m', 'sh', '-c', 'mount --bind "$0" "$0" && mount -o remount,ro,bind "$0" && exec "$@"', dir],
    }));
    const out = await checkout(asked, { log: () => undefined });
    expect(out.effects).toEqual([]);
    expect(out.message).toBe(messages.counter.notSavedReadOnly);
    expect(out.kind).toBe('refused');
    for (const t of tools.splice(0)) await t.stop();

    use(startSqlTool(dir));
    expect(await wholeStore()).toEqual({ bills: 1, partBills: 0, stockOff: 0, numbers: 1 });
  });
});

describe('two programs on one data folder', () => {
  it('selling at the same time, one of them killed now and then: every number once, every bill whole, stock right', async () => {
    const dir = freshDir();
    use(startSqlTool(dir));
    await seed();
    const which = new AsyncLocalStorage<number>();
    const running: SqlTool[] = [tools[0], startSqlTool(dir)];
    tools.push(running[1]);
    await running[1].invoke('plugin:sql|load', { db: DB_URL });
    // Each program's commands go to its own tool, as two counters' would.
    setTransport({ invoke: (cmd, args) => running[which.getStore() ?? 0].invoke(cmd, args) });
    const shownBy = [0, 0];
    const sellMany = (who: number) =>
      which.run(who, async () => {
        for (let i = 0; i < 60; i++) {
          const out = await sale().catch(() => null);
          if (out?.effects.some((e) => e.kind === 'receipt')) shownBy[who] += 1;
          // Now and then the second program dies mid-sale and starts again.
          if (who === 1 && i % 15 === 7) {
            const dead = running[1];
            setTimeout(() => void dead.kill('SIGKILL'), Math.random() * 5);
            await sale().catch(() => null);
            await dead.kill('SIGKILL');
            running[1] = startSqlTool(dir);
            tools.push(running[1]);
            await running[1].invoke('plugin:sql|load', { db: DB_URL });
          }
        }
      });
    await Promise.all([sellMany(0), sellMany(1)]);
    const store = await which.run(0, wholeStore);
    expect(store.partBills).toBe(0);
    expect(store.stockOff).toBe(0);
    expect(store.numbers).toBe(store.bills);
    expect(store.bills).toBeGreaterThanOrEqual(shownBy[0] + shownBy[1]);
    expect(shownBy[0]).toBeGreaterThan(0);
    expect(shownBy[1]).toBeGreaterThan(0);
  });
});
