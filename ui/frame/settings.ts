// The signed-in root's settings load: the shop row, then the device and shop settings of
// the local store, each applied as soon as it is read, so a failure half-way keeps what
// was read before it.
import { DEFAULT_BILL_FORMAT, type BillFormat } from '../receipt';
import { META, getMeta, openStore } from '../store';
import { readShopProfile, readStoredLogo, type ShopRow } from '../server/profile';
import { defaultNav, loadNav, type NavModel } from './nav';
import { autoPrintOf, paperWidthOf } from './printing';

export interface RootSettings {
  shopName: string;
  currency: string;
  shopRow: ShopRow | null;
  format: BillFormat;
  paperWidth: 58 | 80;
  role: string;
  nav: NavModel;
  logo: string | null;
  autoPrint: boolean;
  hideDashboard: boolean;
}

export const INITIAL_SETTINGS: RootSettings = {
  shopName: '',
  currency: 'PKR',
  shopRow: null,
  format: DEFAULT_BILL_FORMAT,
  paperWidth: 80,
  role: 'cashier',
  nav: defaultNav,
  logo: null,
  autoPrint: true,
  hideDashboard: false,
};

/** Reads every setting in a fixed order, handing each to `apply`; fails at the first failure. */
export async function loadSettings(apply: (patch: Partial<RootSettings>) => void): Promise<void> {
  const db = await openStore();
  const shop = await readShopProfile(db);
  if (shop) apply({ shopName: shop.name, currency: shop.currency, shopRow: shop.row, format: shop.format });
  apply({ paperWidth: paperWidthOf(await getMeta(META.thermalWidth)) });
  apply({ role: (await getMeta(META.role)) ?? 'cashier' });
  apply({ nav: loadNav(await getMeta(META.nav)) });
  const logoText = await getMeta(META.navLogo);
  apply({ logo: readStoredLogo(logoText, await getMeta(META.orgId))?.dataUrl ?? null });
  apply({ autoPrint: autoPrintOf(await getMeta(META.autoPrint)) });
  apply({ hideDashboard: (await getMeta(META.hideDashboard)) === '1' });
}
