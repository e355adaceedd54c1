// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { HostError } from '../host';
import type { Session } from '../server';
import type { SyncResult } from '../server/sync';
import { META } from '../store';
import { parseNav, serializeNav, type NavFetchResult } from './navModel';
import type { RootServices } from './services';
import { SignedInRoot, SYNC_INTERVAL_MS, UPLOADED_NOTICE_MS } from './SignedInRoot';
import type { CartLine } from '../counter/cart';
import type { LastSale } from '../counter/checkout';
import { fill, messages } from '../text/messages';

const OK: SyncResult = { ok: true, pulled: 0, pushed: 0, rejectedBills: 0 };

/** A recorded sale of these lines, as checkout hands it over. */
function saleOf(cart: readonly CartLine[], over: Partial<LastSale['saved']['bill']> = {}): LastSale {
  const total = cart.reduce((sum, l) => sum + l.qty * l.unitPriceMinor, 0);
  return {
    saved: {
      billId: 'bill-1',
      provisionalNo: over.provisional_no ?? 'P-1',
      lines: cart.map((l, i) => ({
        id: `line-${i}`, bill_id: 'bill-1', product_id: l.productId, product_name: l.productName, batch_id: l.batchId,
        batch_no: l.batchNo, qty: l.qty, unit_price_minor: l.unitPriceMinor, discount_bps: 0, tax_minor: 0,
        line_total_minor: l.qty * l.unitPriceMinor, currency_code: 'PKR',
      })),
      bill: {
        id: 'bill-1', org_id: 'shop', provisional_no: 'P-1', party_id: null, payment_method: 'cash', subtotal_minor: total,
        discount_minor: 0, tax_minor: 0, total_minor: total, paid_minor: total, currency_code: 'PKR', status: 'pending',
        created_at_utc: '2026-03-01T09:05:00.000Z', billing_name: null, notes: null, cash_given_minor: null, change_minor: null,
        user_id: null, ...over,
      },
    },
    ctx: { expiries: {}, partyName: null },
  };
}

function fakes(
  opts: {
    results?: SyncResult[];
    nav?: NavFetchResult;
    passGate?: Promise<void>;
    settingsGate?: () => Promise<void>;
    pending?: number;
    signOut?: 'signedOut' | 'kept';
    lastSale?: LastSale | null;
  } = {},
) {
  const results = [...(opts.results ?? [])];
  const meta = new Map<string, string>();
  const listeners = new Map<string, (p: unknown) => void>();
  const calls = { passes: [] as boolean[], navFetches: 0, signOuts: 0, notices: 0, setMeta: [] as [string, string][], prints: [] as number[] };
  const svc: RootServices = {
    runSyncPass: async (silent) => {
      calls.passes.push(silent);
      if (opts.passGate) await opts.passGate;
      return results.shift() ?? OK;
    },
    countPendingBills: async () => opts.pending ?? 0,
    getRejectedBills: async () => [],
    retryParkedBill: async () => undefined,
    getSession: async () => ({ access_token: 'acc', refresh_token: 'ref' }) as Session,
    signOutLocal: async () => {
      calls.signOuts += 1;
      return opts.signOut ?? 'signedOut';
    },
    markNoShopNotice: () => void (calls.notices += 1),
    fetchNav: async () => {
      calls.navFetches += 1;
      return opts.nav ?? null;
    },
    refreshLogo: async () => false,
    loadSettings: async (apply) => {
      // Read first, applied later, as the store's answers arrive.
      const read = { shopName: 'Shifa Pharmacy', hideDashboard: meta.get(META.hideDashboard) === '1', autoPrint: meta.get(META.autoPrint) !== '0' };
      await opts.settingsGate?.();
      apply(read);
    },
    getMeta: async (k) => meta.get(k) ?? null,
    setMeta: async (k, v) => {
      meta.set(k, v);
      calls.setMeta.push([k, v]);
    },
    listen: async (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    paneCommand: async (name) => {
      throw new HostError(`command ${name} not found`, 'not_found');
    },
    schedulePrint: (delayMs) => void calls.prints.push(delayMs),
    readLastSale: async () => opts.lastSale ?? null,
    dashboardUrl: 'https://www.example.pk/en/dashboard',
  };
  return { svc, calls, meta, listeners };
}

const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('SignedInRoot', () => {
  it('passes run at once and every 300 s while online; offline stops them, online runs one at once', async () => {
    const f = fakes();
    const view = render(<SignedInRoot online services={f.svc} />);
    await flush();
    expect(f.calls.passes).toEqual([false]);
    await advance(SYNC_INTERVAL_MS);
    expect(f.calls.passes).toEqual([false, false]);
    view.rerender(<SignedInRoot online={false} services={f.svc} />);
    await advance(3 * SYNC_INTERVAL_MS);
    expect(f.calls.passes).toHaveLength(2);
    view.rerender(<SignedInRoot online services={f.svc} />);
    await flush();
    expect(f.calls.passes).toHaveLength(3);
  });

  it('starting offline shows the counter from the store and runs no pass', async () => {
    const f = fakes();
    render(<SignedInRoot online={false} services={f.svc} />);
    await flush();
    expect(f.calls.passes).toEqual([]);
    expect(screen.getByTestId('counter')).toBeTruthy();
    expect(screen.getByTestId('sidebar').textContent).toContain('Shifa Pharmacy');
    expect(screen.getByTestId('offline-hint')).toBeTruthy();
  });

  it('the uploaded notice shows for 5 s; a failed pass shows its error until a pass succeeds', async () => {
    const f = fakes({ results: [{ ok: true, pulled: 3, pushed: 2, rejectedBills: 0 }, { ok: false, error: 'fetch failed' }, OK] });
    render(<SignedInRoot online services={f.svc} />);
    await flush();
    expect(screen.getByTestId('uploaded').textContent).toBe('2 bill(s) uploaded');
    await advance(UPLOADED_NOTICE_MS - 10);
    expect(screen.queryByTestId('uploaded')).not.toBeNull();
    await advance(10);
    expect(screen.queryByTestId('uploaded')).toBeNull();
    await advance(SYNC_INTERVAL_MS);
    expect(screen.getByTestId('sync-error').textContent).toBe(fill(messages.counter.syncUnreachable, { n: 0 }));
    await advance(SYNC_INTERVAL_MS);
    expect(screen.queryByTestId('sync-error')).toBeNull();
  });

  it('a failed pass reads in the shop’s words with what waits, and goes when the connection changes', async () => {
    const f = fakes({ results: [{ ok: false, error: 'TypeError: Load failed' }], pending: 2 });
    const view = render(<SignedInRoot online services={f.svc} />);
    await flush();
    const banner = screen.getByTestId('sync-error').textContent;
    expect(banner).toBe("Can't reach the server — bills are saved here and upload later (2 waiting)");
    expect(banner).not.toContain('TypeError');
    view.rerender(<SignedInRoot online={false} services={f.svc} />);
    await flush();
    expect(screen.queryByTestId('sync-error')).toBeNull();
  });

  it.each([
    { online: false, text: messages.sidebar.logOutOffline },
    { online: true, text: messages.sidebar.logOutFailed },
  ])('log out that the server could not end (online $online) says why and what is waiting', async ({ online, text }) => {
    const f = fakes({ signOut: 'kept', pending: 3 });
    render(<SignedInRoot online={online} services={f.svc} />);
    await flush();
    fireEvent.click(screen.getByTestId('sign-out'));
    await flush();
    expect(f.calls.signOuts).toBe(1);
    expect(screen.getByTestId('sign-out-notice').textContent).toBe(fill(text, { n: 3 }));
  });

  it('a log out that went through leaves no notice', async () => {
    const f = fakes({ pending: 3 });
    render(<SignedInRoot online={false} services={f.svc} />);
    await flush();
    fireEvent.click(screen.getByTestId('sign-out'));
    await flush();
    expect(screen.queryByTestId('sign-out-notice')).toBeNull();
  });

  it('the last bill in the store shows after a start and prints again by button and F8', async () => {
    const line: CartLine = { productId: 'p', productName: 'Panadol', batchId: 'b', batchNo: 'B', qty: 2, unitPriceMinor: 12550, maxQty: 5 };
    const sale = saleOf([line], { provisional_no: 'P-7' });
    const f = fakes({ lastSale: sale });
    render(<SignedInRoot online={false} services={f.svc} />);
    await flush();
    const at = new Date(sale.saved.bill.created_at_utc);
    const hhmm = `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
    expect(screen.getByTestId('saved-text').textContent).toBe(`Last saved: P-7, ${hhmm}, PKR 251.00`);
    fireEvent.click(screen.getByTestId('reprint'));
    fireEvent.keyDown(document.body, { key: 'F8' });
    expect(f.calls.prints).toHaveLength(2);
  });

  it('a restored strip goes when a pass changed the shop and the store no longer names that bill', async () => {
    const line: CartLine = { productId: 'p', productName: 'Panadol', batchId: 'b', batchNo: 'B', qty: 1, unitPriceMinor: 12550, maxQty: 5 };
    const f = fakes({ lastSale: saleOf([line], { provisional_no: 'P-2' }) });
    const view = render(<SignedInRoot online={false} services={f.svc} />);
    await flush();
    expect(screen.getByTestId('saved-text').textContent).toMatch(/^Last saved: P-2,/);
    // The pass switches to another shop: this counter holds no bill of it.
    f.svc.readLastSale = async () => null;
    view.rerender(<SignedInRoot online services={f.svc} />);
    await flush();
    expect(f.calls.passes.length).toBeGreaterThan(0);
    expect(screen.queryByTestId('saved-strip')).toBeNull();
    fireEvent.keyDown(document.body, { key: 'F8' });
    expect(f.calls.prints).toEqual([]);
  });

  it('with no bill in the store there is nothing to reprint', async () => {
    const f = fakes({ lastSale: null });
    render(<SignedInRoot online={false} services={f.svc} />);
    await flush();
    expect(screen.queryByTestId('saved-strip')).toBeNull();
    fireEvent.keyDown(document.body, { key: 'F8' });
    expect(f.calls.prints).toEqual([]);
  });

  it('a silent pass after a save shows no uploaded notice', async () => {
    const f = fakes({ results: [OK, { ok: true, pulled: 0, pushed: 1, rejectedBills: 0 }] });
    render(
      <SignedInRoot
        online
        services={f.svc}
        counterDeps={{
          searchProducts: async () => [
            { id: 'p', name: 'Panadol', salt: null, batches: [{ batch_id: 'b', batch_no: 'B', exp_date: '2031-01-01', qty_remaining: 5, sale_price_minor: 100, currency_code: 'PKR' }] },
          ],
          checkout: async (input) => ({ kind: 'saved', sale: saleOf(input.cart), pendingCount: 1, message: null, effects: [{ kind: 'sync', silent: true }] }),
        }}
      />,
    );
    await flush();
    fireEvent.change(screen.getByTestId('search-input'), { target: { value: 'pan' } });
    await advance(200);
    fireEvent.keyDown(screen.getByTestId('search-input'), { key: 'Enter' });
    fireEvent.keyDown(document.body, { key: 'F9' });
    await flush();
    expect(f.calls.passes).toEqual([false, true]);
    expect(screen.queryByTestId('uploaded')).toBeNull();
  });

  it('a lost membership signs out with the notice, without asking the back office', async () => {
    const f = fakes({ results: [{ ok: false, error: 'no-membership' }] });
    render(<SignedInRoot online services={f.svc} />);
    await flush();
    expect(f.calls.notices).toBe(1);
    expect(f.calls.signOuts).toBe(1);
    expect(f.calls.navFetches).toBe(0);
  });

  it('focus asks the back office only while no pass runs; its no-membership starts a pass', async () => {
    let open: () => void = () => undefined;
    const gate = new Promise<void>((r) => (open = r));
    const f = fakes({ passGate: gate, nav: 'no-membership' });
    render(<SignedInRoot online services={f.svc} />);
    await flush();
    window.dispatchEvent(new Event('focus'));
    await flush();
    expect(f.calls.navFetches).toBe(0);
    open();
    await flush();
    const passesBefore = f.calls.passes.length;
    window.dispatchEvent(new Event('focus'));
    await flush();
    expect(f.calls.navFetches).toBeGreaterThan(0);
    expect(f.calls.passes.length).toBe(passesBefore + 1);
  });

  it('a fetched model is stored only when its stored form changed', async () => {
    const model = parseNav({ tradeLabel: 'Pharmacy', items: [{ path: 'inventory', label: 'Inventory' }] })!;
    const f = fakes({ nav: model });
    render(<SignedInRoot online services={f.svc} />);
    await flush();
    expect(f.calls.setMeta.filter(([k]) => k === META.nav)).toEqual([[META.nav, serializeNav(model)]]);
    await advance(SYNC_INTERVAL_MS);
    expect(f.calls.navFetches).toBe(2);
    expect(f.calls.setMeta.filter(([k]) => k === META.nav)).toHaveLength(1);
  });

  it('host events: paper width 57 stores 80, a non-true hide stores 0, true hides the Dashboard entry', async () => {
    const f = fakes();
    render(<SignedInRoot online={false} services={f.svc} />);
    await flush();
    expect(screen.getByText('Dashboard')).toBeTruthy();
    act(() => f.listeners.get('thermal-width')!(57));
    act(() => f.listeners.get('thermal-width')!(58));
    act(() => f.listeners.get('hide-dashboard')!('true'));
    expect(screen.getByText('Dashboard')).toBeTruthy();
    act(() => f.listeners.get('hide-dashboard')!(true));
    await flush();
    expect(f.calls.setMeta).toEqual([
      [META.thermalWidth, '80'],
      [META.thermalWidth, '58'],
      [META.hideDashboard, '0'],
      [META.hideDashboard, '1'],
    ]);
    expect(screen.queryByText('Dashboard')).toBeNull();
    expect(screen.getByText('Inventory')).toBeTruthy();
  });

  it('a settings reload that read the store before a setting changed here does not put the old value back', async () => {
    let endPass: () => void = () => undefined;
    let gate: Promise<void> | null = null;
    let endRead: () => void = () => undefined;
    const f = fakes({ passGate: new Promise((r) => (endPass = r)), settingsGate: () => gate ?? Promise.resolve() });
    render(<SignedInRoot online services={f.svc} />);
    await flush();
    const printSwitch = () => screen.getByTestId('auto-print').getAttribute('aria-checked');
    expect(printSwitch()).toBe('true');
    // The pass ends and the reload after it reads the store, then waits for its answers.
    gate = new Promise((r) => (endRead = r));
    endPass();
    await flush();
    fireEvent.click(screen.getByTestId('auto-print'));
    act(() => f.listeners.get('hide-dashboard')!(true));
    await flush();
    expect(printSwitch()).toBe('false');
    endRead();
    await flush();
    expect(printSwitch()).toBe('false');
    expect(screen.queryByText('Dashboard')).toBeNull();
    expect(f.meta.get(META.autoPrint)).toBe('0');
    // A reload that starts after the change reads what the change stored.
    gate = null;
    await advance(SYNC_INTERVAL_MS);
    expect(printSwitch()).toBe('false');
    f.meta.set(META.autoPrint, '1');
    await advance(SYNC_INTERVAL_MS);
    expect(printSwitch()).toBe('true');
  });

  it('the counter waits until the signed-in user is known, so that no bill is saved without its owner', async () => {
    const f = fakes();
    let give: (s: Session) => void = () => undefined;
    const session = new Promise<Session>((r) => (give = r));
    f.svc.getSession = () => session;
    render(<SignedInRoot online services={f.svc} />);
    await flush();
    expect(screen.getByTestId('counter-loading')).toBeTruthy();
    expect(screen.queryByTestId('counter')).toBeNull();
    give({ access_token: 'acc', refresh_token: 'ref', user: { id: 'user-7' } } as Session);
    await flush();
    expect(screen.getByTestId('counter')).toBeTruthy();
  });

  it('the held-bill age chosen on the counter is shown at once and kept in the store', async () => {
    const f = fakes();
    render(<SignedInRoot online services={f.svc} />);
    await flush();
    const select = screen.getByTestId('held-max-age') as HTMLSelectElement;
    expect(select.value).toBe('24');
    fireEvent.change(select, { target: { value: '8' } });
    await flush();
    expect(select.value).toBe('8');
    expect(f.meta.get(META.heldMaxAgeHours)).toBe('8');
  });

  it('a section that the host cannot show leaves the counter with a plain banner', async () => {
    const f = fakes();
    render(<SignedInRoot online services={f.svc} />);
    await flush();
    fireEvent.click(screen.getByText('Inventory'));
    await flush();
    expect(screen.getByTestId('nav-error').textContent).toContain('cannot open in this version');
    expect(screen.getByTestId('sidebar').querySelector('[aria-current="page"]')!.textContent).toBe('Counter');
  });
});
