import { META, setMeta, upsertRows } from '../store';
import { SHOP_A, startTestStore, type TestStore } from '../../tests/support/testStore';
import { serializeNav, parseNav } from './navModel';
import { INITIAL_SETTINGS, loadSettings, type RootSettings } from './settings';

let store: TestStore;
beforeEach(async () => {
  store = await startTestStore();
});
afterEach(async () => {
  await store.dispose();
});

async function load(): Promise<RootSettings> {
  let s = INITIAL_SETTINGS;
  await loadSettings((patch) => (s = { ...s, ...patch }));
  return s;
}

describe('loadSettings on the real store', () => {
  it('a fresh device keeps the start values: cashier, 80 mm, auto print on, built-in navigation', async () => {
    expect(await load()).toEqual(INITIAL_SETTINGS);
  });

  it('reads the shop row and every stored setting of the current shop', async () => {
    await setMeta(META.orgId, SHOP_A);
    await upsertRows('org', ['id', 'name', 'currency_code', 'timezone', 'sale_look', 'sale_show'], [
      { id: SHOP_A, name: 'Shifa Pharmacy', currency_code: 'PKR', timezone: 'Asia/Karachi', sale_look: 'table', sale_show: '{}' },
    ]);
    const model = parseNav({ tradeLabel: 'Pharmacy', counter: 'web', items: [{ path: 'inventory', label: 'Stock' }] })!;
    await setMeta(META.nav, serializeNav(model));
    await setMeta(META.thermalWidth, '58');
    await setMeta(META.role, 'viewer');
    await setMeta(META.navLogo, JSON.stringify({ id: 'l', dataUrl: 'data:image/png;base64,AA==', orgId: SHOP_A }));
    await setMeta(META.autoPrint, '0');
    await setMeta(META.hideDashboard, '1');
    await setMeta(META.scanSound, '0');
    await setMeta(META.discountConfirmPercent, '20');
    await setMeta(META.heldMaxAgeHours, '8');
    const s = await load();
    expect(s).toMatchObject({
      shopName: 'Shifa Pharmacy',
      paperWidth: 58,
      role: 'viewer',
      logo: 'data:image/png;base64,AA==',
      autoPrint: false,
      hideDashboard: true,
      scanSound: false,
      discountConfirmPercent: 20,
      heldMaxAgeHours: 8,
    });
    expect(s.format.look).toBe('table');
    expect(s.nav).toEqual(model);
  });

  it('a failure half-way keeps what was read before it', async () => {
    await setMeta(META.thermalWidth, '58');
    const original = store.tool.invoke.bind(store.tool);
    let reads = 0;
    store.tool.invoke = async (cmd, args) => {
      if (cmd === 'plugin:sql|select' && (args.values as unknown[] | undefined)?.[0] === META.role) throw new Error('disk I/O error');
      reads += 1;
      return original(cmd, args);
    };
    let s = INITIAL_SETTINGS;
    await expect(loadSettings((patch) => (s = { ...s, ...patch }))).rejects.toThrow('disk I/O error');
    expect(reads).toBeGreaterThan(0);
    expect(s.paperWidth).toBe(58);
    expect(s.role).toBe('cashier');
  });
});
