// Types of seed.mjs for the TypeScript tests and benchmarks that seed a running backend.
import type { QueryResult } from 'pg';

/** The superuser query function of a running backend (`backend.sql`). */
export type SqlFn = (text: string, params?: unknown[]) => Promise<QueryResult<any>>;

export interface BatchSeed {
  batchNo: string;
  /** expiry relative to today (negative: already expired) */
  expiresInDays?: number;
  /** YYYY-MM-DD, instead of expiresInDays */
  expDate?: string;
  qty: number;
  /** sale price of one unit in minor units */
  priceMinor: number;
  purchasePriceMinor?: number;
  isActive?: boolean;
}

export interface ProductSeed {
  name: string;
  salt?: string;
  manufacturer?: string;
  barcode?: string;
  packSize?: string;
  category?: string;
  isActive?: boolean;
  batches?: BatchSeed[];
}

export interface PartySeed {
  name: string;
  /** customer (default), supplier or both */
  type?: string;
  phone?: string;
  /** null: no limit */
  creditLimitMinor?: number | null;
  /** what the party owed before */
  openingBalanceMinor?: number;
  isActive?: boolean;
}

export interface MemberSeed {
  email?: string;
  /** E.164 */
  phone?: string;
  password: string;
  /** default 'cashier'; null is kept as null */
  role?: string | null;
  isActive?: boolean;
}

export interface ShopSeed {
  name: string;
  currencyCode?: string;
  timezone?: string;
  address?: string;
  phone?: string;
  drugLicenceNo?: string;
  ntn?: string;
  strn?: string;
  receiptFooter?: string;
  termsText?: string;
  invoicePrefix?: string;
  members?: MemberSeed[];
  products?: ProductSeed[];
  parties?: PartySeed[];
  taxRules?: { name: string; rateBps: number; appliesTo?: string; isActive?: boolean }[];
  /** sale bill format */
  billFormat?: { look: string | null; show: Record<string, unknown> | null } | null;
  /** navigation model (default: the plain one) */
  nav?: Record<string, unknown>;
  logo?: { mediaType: string; data: Buffer };
}

export interface SeededProduct {
  id: string;
  name: string;
  barcode: string | null;
  batches: { id: string; batchNo: string; priceMinor: number; qty: number }[];
}

export interface SeededParty {
  id: string;
  name: string;
  type: string;
}

/** The ids seedShop made. */
export interface SeededShop {
  orgId: string;
  logoId: string | null;
  members: { id: string; email: string | null; phone: string | null; role: string | null; isActive: boolean }[];
  products: SeededProduct[];
  parties: SeededParty[];
}

export interface DemoAccount {
  email: string;
  phone: string;
  password: string;
}

/** Ids and credentials of the demo seed (`backend.demo`). */
export interface DemoSeed extends DemoAccount {
  orgId: string;
  userId: string;
  logoId: string | null;
  viewer: DemoAccount & { userId: string };
  cashier: DemoAccount & { userId: string };
  second: DemoAccount & { userId: string; orgId: string };
  products: SeededProduct[];
  parties: SeededParty[];
}

/** Creates an account, or returns the existing one with that email or phone; answers its id. */
export function ensureUser(sql: SqlFn, u: { email?: string; phone?: string; password: string }): Promise<string>;

/** Makes the user an active member of `orgId` only (other memberships are switched off). */
export function moveMember(sql: SqlFn, userId: string, orgId: string, role?: string | null): Promise<void>;

export function seedShop(sql: SqlFn, s: ShopSeed): Promise<SeededShop>;

/** An EAN-13 with the Pakistani GS1 prefix 896. */
export function ean13(n: number): string;

export const DEMO: Readonly<DemoAccount & { viewer: DemoAccount; cashier: DemoAccount; second: DemoAccount }>;

/** Show flags of a sale bill format: all on but the tax row. */
export const DEMO_BILL_SHOW: Readonly<Record<string, boolean>>;

export function seedDemo(sql: SqlFn): Promise<DemoSeed>;

/** Adds a large generated catalog to a shop, in SQL. */
export function generateCatalog(
  sql: SqlFn,
  orgId: string,
  o?: { products?: number; batchesPerProduct?: number; parties?: number },
): Promise<{ products: number; batches: number; parties: number; ms: number }>;
