// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { HostError } from '../host';
import type { Session } from '../server';
import type { SyncResult } from '../server/sync';
import { META } from '../store';
import { parseNav, serializeNav, type NavFetchResult } from './navModel';
import type { RootServices } from './services';
import { SignedInRoot, SYNC_INTERVAL_MS, UPLOADED_NOTICE_MS } from './SignedInRoot';

const OK: SyncResult = { ok: true, pulled: 0, pushed: 0, rejectedBills: 0 };

function fakes(opts: { results?: SyncResult[]; nav?: NavFetchResult; passGate?: Promise<void>; settingsGate?: () => Promise<void> } = {}) {
  const results = [...(opts.results ?? [])];
  const meta = new Map<string, string>();
  const listeners = new Map<string, (p: unknown) => void>();
  const calls = { passes: [] as boolean[], navFetches: 0, signOuts: 0, notices: 0, setMeta: [] as [string, string][] };
  const svc: RootServices = {
    runSyncPass: async (silent) => {
      calls.passes.push(silent);
      if (opts.passGate) await opts.passGate;
      return results.shift() ?? OK;
    },
    countPendingBills: async () => 0,
    getRejectedBills: async () => [],
    retryParkedBill: async () => undefined,
    getSession: async () => ({ access_token: 'acc', refresh_token: 'ref' }) as Session,
    signOutLocal: async () => void (calls.signOuts += 1),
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
    schedulePrint: () => undefined,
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
    expect(screen.getByTestId('sync-error').textContent).toBe('Sync failed: fetch failed');
    await advance(SYNC_INTERVAL_MS);
    expect(screen.queryByTestId('sync-error')).toBeNull();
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
          checkout: async (state) => ({ state, changes: { cart: [], pendingCount: 1 }, message: null, effects: [{ kind: 'sync', silent: true }] }),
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
