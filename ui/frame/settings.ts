// The signed-in root's settings load: the shop row, then the device and shop settings of
// the local store, each applied as soon as it is read, so a failure half-way keeps what
// was read before it.
import { DEFAULT_BILL_FORMAT, type BillFormat } from '../receipt';
import { META, getMeta, openStore } from '../store';
import { readShopProfile, readStoredLogo } from '../server/profile';
import type { ShopRow } from '../store/shop';
import { defaultNav, loadNav, type NavModel } from './navModel';
import { autoPrintOf, paperWidthOf } from './printing';
import { discountConfirmPercentOf, DEFAULT_DISCOUNT_CONFIRM_PERCENT } from '../counter/limits';
import { DEFAULT_HELD_MAX_AGE_HOURS, heldMaxAgeHoursOf } from '../counter/held/heldRules';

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
  /** A tone when a scanned code finds nothing; on unless the shop turned it off. */
  scanSound: boolean;
  /** The share of the subtotal (whole percent) beyond which a discount is confirmed. */
  discountConfirmPercent: number;
  /** Held bills older than this many hours are flagged. */
  heldMaxAgeHours: number;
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
  scanSound: true,
  discountConfirmPercent: DEFAULT_DISCOUNT_CONFIRM_PERCENT,
  heldMaxAgeHours: DEFAULT_HELD_MAX_AGE_HOURS,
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
  apply({ scanSound: (await getMeta(META.scanSound)) !== '0' });
  apply({ discountConfirmPercent: discountConfirmPercentOf(await getMeta(META.discountConfirmPercent)) });
  apply({ heldMaxAgeHours: heldMaxAgeHoursOf(await getMeta(META.heldMaxAgeHours)) });
}

/**
 * Settings changed on this screen (the auto-print switch, the back office's width and
 * dashboard preferences) while a reload may be reading the store. A reload reads each
 * value some time after it starts; one that started before a change can read the value
 * from before it and must not put it back. A reload that starts after the change reads
 * the new value, since the change's write went to the store first.
 */
export class LocalSettingEdits {
  private count = 0;
  private readonly lastEdit = new Map<string, number>();

  /** The cashier or a page just set these. */
  mark(...keys: (keyof RootSettings)[]): void {
    this.count += 1;
    for (const k of keys) this.lastEdit.set(k, this.count);
  }

  /** `apply` for a reload that starts now: values of keys changed since are left out. */
  guard(apply: (patch: Partial<RootSettings>) => void): (patch: Partial<RootSettings>) => void {
    const start = this.count;
    return (patch) => {
      const kept = Object.entries(patch).filter(([k]) => (this.lastEdit.get(k) ?? 0) <= start);
      if (kept.length > 0) apply(Object.fromEntries(kept) as Partial<RootSettings>);
    };
  }
}
