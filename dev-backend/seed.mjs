// Seeds: shops, accounts and catalogs for the demo run, tests and benchmarks.
// Every helper takes `sql(text, params)`, the superuser query function of a running
// dev backend (`backend.sql`).
import crypto from 'node:crypto';
import { demoNavModel, plainNavModel } from './lib/nav.mjs';
import { crossLogo } from './lib/png.mjs';

/** @typedef {(text: string, params?: unknown[]) => Promise<import('pg').QueryResult<any>>} SqlFn */

/**
 * @typedef {object} BatchSeed
 * @property {string} batchNo
 * @property {number} [expiresInDays] expiry relative to today (negative: already expired)
 * @property {string} [expDate] YYYY-MM-DD, instead of expiresInDays
 * @property {number} qty
 * @property {number} priceMinor sale price of one unit in minor units
 * @property {number} [purchasePriceMinor]
 * @property {boolean} [isActive]
 *
 * @typedef {object} ProductSeed
 * @property {string} name
 * @property {string} [salt]
 * @property {string} [manufacturer]
 * @property {string} [barcode]
 * @property {string} [packSize]
 * @property {string} [category]
 * @property {boolean} [isActive]
 * @property {BatchSeed[]} [batches]
 *
 * @typedef {object} PartySeed
 * @property {string} name
 * @property {string} [type] customer (default), supplier or both
 * @property {string} [phone]
 * @property {number|null} [creditLimitMinor] null: no limit
 * @property {number} [openingBalanceMinor] what the party owed before
 * @property {boolean} [isActive]
 *
 * @typedef {object} MemberSeed
 * @property {string} [email]
 * @property {string} [phone] E.164
 * @property {string} password
 * @property {string|null} [role]
 * @property {boolean} [isActive]
 *
 * @typedef {object} ShopSeed
 * @property {string} name
 * @property {string} [currencyCode]
 * @property {string} [timezone]
 * @property {string} [address]
 * @property {string} [phone]
 * @property {string} [drugLicenceNo]
 * @property {string} [ntn]
 * @property {string} [strn]
 * @property {string} [receiptFooter]
 * @property {string} [termsText]
 * @property {string} [invoicePrefix]
 * @property {MemberSeed[]} [members]
 * @property {ProductSeed[]} [products]
 * @property {PartySeed[]} [parties]
 * @property {{ name: string, rateBps: number, appliesTo?: string, isActive?: boolean }[]} [taxRules]
 * @property {{ look: string|null, show: Record<string, unknown>|null } | null} [billFormat] sale bill format
 * @property {Record<string, unknown>} [nav] navigation model (default: the plain one)
 * @property {{ mediaType: string, data: Buffer }} [logo]
 */

/**
 * Creates an account, or returns the existing one with that email or phone.
 * @param {SqlFn} sql
 * @param {{ email?: string, phone?: string, password: string }} u
 * @returns {Promise<string>} user id
 */
export async function ensureUser(sql, u) {
  const email = u.email ? u.email.toLowerCase() : null;
  const phone = u.phone ?? null;
  const found = await sql(
    'select id from auth.users where ($1::text is not null and email = $1) or ($2::text is not null and phone = $2)',
    [email, phone]);
  if (found.rows.length) return found.rows[0].id;
  const { rows } = await sql(
    `insert into auth.users (email, phone, encrypted_password)
     values ($1, $2, extensions.crypt($3, extensions.gen_salt('bf', 8))) returning id`,
    [email, phone, u.password]);
  return rows[0].id;
}

/**
 * Makes the user an active member of `orgId` only: other memberships are switched
 * off, as when the owner moves a cashier to another shop.
 * @param {SqlFn} sql
 * @param {string} userId
 * @param {string} orgId
 * @param {string|null} [role] role for a new membership (an existing one keeps its own)
 */
export async function moveMember(sql, userId, orgId, role = 'cashier') {
  await sql('update public.org_members set is_active = false where user_id = $1 and org_id <> $2', [userId, orgId]);
  await sql(
    `insert into public.org_members (org_id, user_id, role, is_active) values ($1, $2, $3, true)
     on conflict (org_id, user_id) do update set is_active = true`, [orgId, userId, role]);
}

/**
 * Creates a shop with its members, catalog, customers, tax rules, bill format,
 * navigation model and logo.
 * @param {SqlFn} sql
 * @param {ShopSeed} s
 */
export async function seedShop(sql, s) {
  const orgId = crypto.randomUUID();
  await sql(
    `insert into public.orgs (id, name, currency_code, timezone, address, phone, drug_licence_no, ntn, strn,
                              receipt_footer, terms_text, invoice_prefix)
     values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)`,
    [orgId, s.name, s.currencyCode ?? 'PKR', s.timezone ?? 'Asia/Karachi', s.address ?? null, s.phone ?? null,
      s.drugLicenceNo ?? null, s.ntn ?? null, s.strn ?? null, s.receiptFooter ?? null, s.termsText ?? null,
      s.invoicePrefix ?? 'INV-']);

  /** @type {{ id: string, email: string|null, phone: string|null, role: string|null, isActive: boolean }[]} */
  const members = [];
  for (const m of s.members ?? []) {
    const id = await ensureUser(sql, m);
    const role = m.role === undefined ? 'cashier' : m.role;
    const isActive = m.isActive ?? true;
    await sql('insert into public.org_members (org_id, user_id, role, is_active) values ($1, $2, $3, $4)',
      [orgId, id, role, isActive]);
    members.push({ id, email: m.email ?? null, phone: m.phone ?? null, role, isActive });
  }

  const currency = s.currencyCode ?? 'PKR';
  const products = (s.products ?? []).map((p) => ({
    id: crypto.randomUUID(), name: p.name, salt: p.salt ?? null, manufacturer: p.manufacturer ?? null,
    barcode: p.barcode ?? null, pack_size: p.packSize ?? null, category: p.category ?? null,
    is_active: p.isActive ?? true,
    batches: (p.batches ?? []).map((b) => ({
      id: crypto.randomUUID(), batch_no: b.batchNo, exp_date: b.expDate ?? null,
      exp_in_days: b.expiresInDays ?? null, qty_remaining: b.qty, sale_price_minor: b.priceMinor,
      purchase_price_minor: b.purchasePriceMinor ?? null, is_active: b.isActive ?? true,
    })),
  }));
  if (products.length) {
    await sql(
      `insert into public.products (id, org_id, name, salt, manufacturer, barcode, pack_size, category, is_active)
       select r.id, $1, r.name, r.salt, r.manufacturer, r.barcode, r.pack_size, r.category, r.is_active
         from jsonb_to_recordset($2::jsonb) as r(id uuid, name text, salt text, manufacturer text, barcode text,
              pack_size text, category text, is_active boolean)`,
      [orgId, JSON.stringify(products)]);
    const batches = products.flatMap((p) => p.batches.map((b) => ({ ...b, product_id: p.id })));
    await sql(
      `insert into public.batches (id, org_id, product_id, batch_no, exp_date, qty_remaining, sale_price_minor,
                                   purchase_price_minor, currency_code, is_active)
       select r.id, $1, r.product_id, r.batch_no, coalesce(r.exp_date, current_date + r.exp_in_days),
              r.qty_remaining, r.sale_price_minor, r.purchase_price_minor, $3, r.is_active
         from jsonb_to_recordset($2::jsonb) as r(id uuid, product_id uuid, batch_no text, exp_date date,
              exp_in_days int, qty_remaining int, sale_price_minor bigint, purchase_price_minor bigint,
              is_active boolean)`,
      [orgId, JSON.stringify(batches), currency]);
  }

  const parties = (s.parties ?? []).map((p) => ({
    id: crypto.randomUUID(), type: p.type ?? 'customer', name: p.name, phone: p.phone ?? null,
    credit_limit_minor: p.creditLimitMinor ?? null, opening_balance_minor: p.openingBalanceMinor ?? 0,
    is_active: p.isActive ?? true,
  }));
  if (parties.length) {
    await sql(
      `insert into public.parties (id, org_id, type, name, phone, credit_limit_minor, opening_balance_minor, is_active)
       select r.id, $1, r.type, r.name, r.phone, r.credit_limit_minor, r.opening_balance_minor, r.is_active
         from jsonb_to_recordset($2::jsonb) as r(id uuid, type text, name text, phone text,
              credit_limit_minor bigint, opening_balance_minor bigint, is_active boolean)`,
      [orgId, JSON.stringify(parties)]);
  }

  for (const t of s.taxRules ?? []) {
    await sql('insert into public.tax_rules (org_id, name, rate_bps, applies_to, is_active) values ($1, $2, $3, $4, $5)',
      [orgId, t.name, t.rateBps, t.appliesTo ?? 'all', t.isActive ?? true]);
  }
  if (s.billFormat) {
    await sql(`insert into public.bill_formats (org_id, doc_type, look, show) values ($1, 'sale', $2, $3)`,
      [orgId, s.billFormat.look, s.billFormat.show === null ? null : JSON.stringify(s.billFormat.show)]);
  }
  await sql('insert into public.desktop_nav (org_id, model) values ($1, $2)',
    [orgId, JSON.stringify(s.nav ?? plainNavModel(s.name.slice(0, 40)))]);

  let logoId = null;
  if (s.logo) {
    logoId = crypto.randomUUID();
    await sql('insert into public.org_logos (id, org_id, media_type, data) values ($1, $2, $3, $4)',
      [logoId, orgId, s.logo.mediaType, s.logo.data]);
    await sql('update public.orgs set logo_id = $1 where id = $2', [logoId, orgId]);
  }

  return {
    orgId,
    logoId,
    members,
    products: products.map((p) => ({
      id: p.id, name: p.name, barcode: p.barcode,
      batches: p.batches.map((b) => ({ id: b.id, batchNo: b.batch_no, priceMinor: b.sale_price_minor, qty: b.qty_remaining })),
    })),
    parties: parties.map((p) => ({ id: p.id, name: p.name, type: p.type })),
  };
}

/** An EAN-13 with the Pakistani GS1 prefix 896. @param {number} n */
export function ean13(n) {
  const body = `896${String(n).padStart(9, '0')}`;
  const sum = [...body].reduce((acc, d, i) => acc + Number(d) * (i % 2 ? 3 : 1), 0);
  return body + ((10 - (sum % 10)) % 10);
}

const rs = (/** @type {number} */ rupees) => Math.round(rupees * 100);

/**
 * [name, salt, manufacturer, pack, category, price in rupees, batches as
 * [batchNo, expiresInDays, qty, price override in rupees?]]
 * @type {[string, string, string, string, string, number, [string, number, number, number?][]][]}
 */
const DEMO_PRODUCTS = [
  ['Panadol 500mg Tablet', 'Paracetamol', 'GSK', 'Strip of 10', 'Analgesic', 28.6,
    [['PN2301A', -20, 15], ['PN2407C', 12, 40], ['PN2502B', 540, 300]]],
  ['Panadol Extra Tablet', 'Paracetamol + Caffeine', 'GSK', 'Strip of 10', 'Analgesic', 45,
    [['PX2409A', 410, 120], ['PX2503D', 700, 80]]],
  ['Augmentin 625mg Tablet', 'Amoxicillin + Clavulanic Acid', 'GSK', 'Pack of 6', 'Antibiotic', 560,
    [['AG2406K', 160, 25, 520], ['AG2411M', 480, 60]]],
  ['Augmentin 1g Tablet', 'Amoxicillin + Clavulanic Acid', 'GSK', 'Pack of 6', 'Antibiotic', 810,
    [['AG1G2410', 390, 30]]],
  ['Brufen 400mg Tablet', 'Ibuprofen', 'Abbott', 'Strip of 10', 'Analgesic', 62,
    [['BR2405T', 220, 90], ['BR2502T', 620, 150]]],
  ['Brufen Syrup 90ml', 'Ibuprofen', 'Abbott', 'Bottle 90ml', 'Analgesic', 145,
    [['BRS2402', 25, 12], ['BRS2411', 450, 36]]],
  ['Flagyl 400mg Tablet', 'Metronidazole', 'Sanofi', 'Strip of 10', 'Antibiotic', 48.5,
    [['FL2312Q', -5, 8], ['FL2410Q', 380, 110]]],
  ['Flagyl Suspension 60ml', 'Metronidazole Benzoate', 'Sanofi', 'Bottle 60ml', 'Antibiotic', 95,
    [['FLS2408', 300, 24]]],
  ['Risek 20mg Capsule', 'Omeprazole', 'Getz Pharma', 'Strip of 14', 'Gastro', 330,
    [['RK2404G', 190, 45], ['RK2501G', 560, 70]]],
  ['Risek 40mg Capsule', 'Omeprazole', 'Getz Pharma', 'Strip of 14', 'Gastro', 520,
    [['RK40-2409', 400, 30]]],
  ['Arinac Tablet', 'Ibuprofen + Pseudoephedrine', 'Abbott', 'Strip of 10', 'Cold & Flu', 85,
    [['AR2407', 280, 60], ['AR2502', 640, 90]]],
  ['Disprin 300mg Tablet', 'Aspirin', 'Reckitt', 'Strip of 10', 'Analgesic', 25,
    [['DS2406', 330, 200]]],
  ['Calpol Suspension 90ml', 'Paracetamol', 'GSK', 'Bottle 90ml', 'Paediatric', 110,
    [['CP2405', 210, 40], ['CP2412', 500, 40]]],
  ['Ponstan Forte 500mg Tablet', 'Mefenamic Acid', 'Pfizer', 'Strip of 10', 'Analgesic', 95,
    [['PF2408', 350, 70]]],
  ['Novidat 500mg Tablet', 'Ciprofloxacin', 'Sami Pharmaceuticals', 'Strip of 10', 'Antibiotic', 280,
    [['NV2406', 250, 50], ['NV2503', 690, 40]]],
  ['Glucophage 500mg Tablet', 'Metformin', 'Merck', 'Strip of 10', 'Diabetes', 55,
    [['GP2409', 420, 300]]],
  ['Lipiget 10mg Tablet', 'Atorvastatin', 'Getz Pharma', 'Strip of 10', 'Cardio', 240,
    [['LG2407', 330, 80]]],
  ['Ventolin Inhaler 100mcg', 'Salbutamol', 'GSK', '200 doses', 'Respiratory', 450,
    [['VT2410', 470, 18]]],
  ['Softin 10mg Tablet', 'Loratadine', 'Hilton Pharma', 'Strip of 10', 'Allergy', 160,
    [['SF2405', 200, 55]]],
  ['Gravinate 50mg Tablet', 'Dimenhydrinate', 'Searle', 'Strip of 10', 'Gastro', 70,
    [['GV2408', 360, 65]]],
  ['Peditral ORS Sachet', 'Oral Rehydration Salts', 'Searle', 'Sachet', 'Gastro', 30,
    [['PD2406', 280, 400]]],
  ['Surbex-Z Tablet', 'Multivitamin + Zinc', 'Abbott', 'Bottle of 30', 'Vitamins', 720,
    [['SZ2409', 430, 20]]],
  ['Motilium 10mg Tablet', 'Domperidone', 'Janssen', 'Strip of 10', 'Gastro', 120,
    [['MT2405', 230, 45]]],
  ['Klaricid 500mg Tablet', 'Clarithromycin', 'Abbott', 'Pack of 10', 'Antibiotic', 1150,
    [['KL2410', 480, 15]]],
  ['Nexum 40mg Tablet', 'Esomeprazole', 'Getz Pharma', 'Strip of 14', 'Gastro', 630,
    [['NX2407', 310, 35]]],
  ['Amoxil 500mg Capsule', 'Amoxicillin', 'GSK', 'Strip of 10', 'Antibiotic', 190,
    [['AM2406', 270, 60]]],
  ['Entamizole DS Tablet', 'Diloxanide Furoate + Metronidazole', 'Abbott', 'Strip of 10', 'Gastro', 140,
    [['EZ2408', 340, 50]]],
  ['Dettol Antiseptic Liquid 250ml', 'Chloroxylenol', 'Reckitt', 'Bottle 250ml', 'Personal care', 420,
    [['DT2409', 900, 24]]],
];

/** @returns {ProductSeed[]} */
function demoProducts() {
  /** @type {ProductSeed[]} */
  const list = DEMO_PRODUCTS.map(([name, salt, manufacturer, packSize, category, price, batches], i) => ({
    name, salt, manufacturer, packSize, category, barcode: ean13(100001 + i),
    batches: batches.map(([batchNo, expiresInDays, qty, oldPrice]) => ({
      batchNo, expiresInDays, qty, priceMinor: rs(oldPrice ?? price),
    })),
  }));
  list.push({
    name: 'Tixylix Syrup 100ml (discontinued)', salt: 'Promethazine', manufacturer: 'GSK', packSize: 'Bottle 100ml',
    category: 'Cold & Flu', barcode: ean13(100999), isActive: false,
    batches: [{ batchNo: 'TX2301', expiresInDays: 120, qty: 6, priceMinor: rs(150), isActive: false }],
  });
  return list;
}

export const DEMO = Object.freeze({
  email: 'demo@orvani.test',
  phone: '+923001234567',
  password: 'demo-pass-123',
  viewer: { email: 'viewer@orvani.test', phone: '+923001234568', password: 'viewer-pass-123' },
  cashier: { email: 'cashier@orvani.test', phone: '+923001234569', password: 'cashier-pass-123' },
  second: { email: 'owner2@orvani.test', phone: '+923211234567', password: 'demo-pass-123' },
});

/** Show flags of a sale bill format: all on but the tax row. */
export const DEMO_BILL_SHOW = Object.freeze({
  shop_address: true, shop_phone: true, shop_tax_ids: true, shop_licence: true, cust_name: true,
  item_batch: true, tot_discount: true, tot_tax: false, tot_cash_given: true, tot_method: true,
  foot_note: true, foot_terms: true,
});

/**
 * The demo pharmacy in Lahore (owner, cashier and viewer accounts, 29 products with
 * batches including an expired and a soon-expiring one, credit customers, tax rules,
 * a bill format, a logo) and a second, smaller shop in Karachi where the demo owner
 * has an inactive membership (switch it on with moveMember for shop-change tests).
 * @param {SqlFn} sql
 */
export async function seedDemo(sql) {
  const main = await seedShop(sql, {
    name: 'Shifa Pharmacy (Demo)',
    address: 'Shop 12, Liberty Market, Gulberg III, Lahore',
    phone: '042-35712345',
    drugLicenceNo: 'DSL-LHR-04512',
    ntn: '4212345-6',
    strn: '32-77-8761-234-56',
    receiptFooter: 'Thank you for choosing Shifa Pharmacy. Get well soon!',
    termsText: 'Medicines once sold are returnable within 3 days with this bill.\nFridge items are not returnable.',
    invoicePrefix: 'SHF-',
    members: [
      { email: DEMO.email, phone: DEMO.phone, password: DEMO.password, role: 'owner' },
      { ...DEMO.cashier, role: 'cashier' },
      { ...DEMO.viewer, role: 'viewer' },
    ],
    products: demoProducts(),
    parties: [
      { name: 'Ahmed Raza', phone: '0300-1112233', creditLimitMinor: rs(5000), openingBalanceMinor: rs(1250) },
      { name: 'Fatima Bibi', phone: '0321-4455667', creditLimitMinor: rs(3000), openingBalanceMinor: rs(2800) },
      { name: 'Muhammad Usman', phone: '0333-7788990', creditLimitMinor: rs(10000) },
      { name: 'Ayesha Khan', phone: '0345-2233445', creditLimitMinor: null, openingBalanceMinor: rs(4500) },
      { name: 'Hamza Tariq', phone: '0301-9988776', creditLimitMinor: rs(1000), openingBalanceMinor: rs(1500) },
      { name: 'Bilal Medical Store', type: 'both', phone: '042-35761234', creditLimitMinor: rs(50000),
        openingBalanceMinor: rs(12000) },
      { name: 'Zainab Ali', phone: '0312-5566778', creditLimitMinor: rs(2000), isActive: false },
      { name: 'Getz Pharma Distributor (Lahore)', type: 'supplier', phone: '042-111-222-333' },
    ],
    taxRules: [
      { name: 'Medicines (exempt)', rateBps: 0, appliesTo: 'medicines' },
      { name: 'GST', rateBps: 1800, appliesTo: 'general' },
      { name: 'GST (old rate)', rateBps: 1700, appliesTo: 'general', isActive: false },
    ],
    billFormat: { look: 'table', show: { ...DEMO_BILL_SHOW } },
    nav: demoNavModel(),
    logo: { mediaType: 'image/png', data: crossLogo() },
  });

  const second = await seedShop(sql, {
    name: 'Al-Noor Medicos (Demo 2)',
    timezone: 'Asia/Karachi',
    address: 'Plot 7, Tariq Road, PECHS, Karachi',
    phone: '021-34551234',
    invoicePrefix: 'ALN-',
    members: [
      { ...DEMO.second, role: 'owner' },
      { email: DEMO.email, phone: DEMO.phone, password: DEMO.password, role: 'cashier', isActive: false },
    ],
    products: DEMO_PRODUCTS.slice(0, 5).map(([name, salt, manufacturer, packSize, category, price], i) => ({
      name, salt, manufacturer, packSize, category, barcode: ean13(200001 + i),
      batches: [{ batchNo: `AN-${1001 + i}`, expiresInDays: 365 + 30 * i, qty: 50, priceMinor: rs(price + 2) }],
    })),
    parties: [{ name: 'Saima Siddiqui', phone: '0300-2468101', creditLimitMinor: rs(4000), openingBalanceMinor: rs(600) }],
    taxRules: [{ name: 'Medicines (exempt)', rateBps: 0, appliesTo: 'medicines' }],
    billFormat: null,
    nav: plainNavModel('General store'),
  });

  const byEmail = (/** @type {typeof main.members} */ ms, /** @type {string} */ e) =>
    /** @type {typeof ms[number]} */ (ms.find((m) => m.email === e));
  return {
    email: DEMO.email,
    phone: DEMO.phone,
    password: DEMO.password,
    orgId: main.orgId,
    userId: byEmail(main.members, DEMO.email).id,
    logoId: main.logoId,
    viewer: { ...DEMO.viewer, userId: byEmail(main.members, DEMO.viewer.email).id },
    cashier: { ...DEMO.cashier, userId: byEmail(main.members, DEMO.cashier.email).id },
    second: { orgId: second.orgId, ...DEMO.second, userId: byEmail(second.members, DEMO.second.email).id },
    products: main.products,
    parties: main.parties,
  };
}

/**
 * Adds a large generated catalog to a shop, in SQL (seconds, not minutes).
 * `updated_at` values are spread one millisecond apart, oldest first.
 * @param {SqlFn} sql
 * @param {string} orgId
 * @param {{ products?: number, batchesPerProduct?: number, parties?: number }} [o]
 */
export async function generateCatalog(sql, orgId, o = {}) {
  const nProducts = o.products ?? 100000;
  const perProduct = o.batchesPerProduct ?? 3;
  const nParties = o.parties ?? 10000;
  if (![nProducts, perProduct, nParties].every((n) => Number.isInteger(n) && n >= 0)) {
    throw new TypeError('generateCatalog needs whole numbers ≥ 0');
  }
  const t0 = performance.now();
  await sql('select app.generate_catalog($1, $2, $3, $4, $5)',
    [orgId, nProducts, perProduct, nParties, crypto.randomUUID()]);
  await sql('analyze public.products, public.batches, public.parties');
  return { products: nProducts, batches: nProducts * perProduct, parties: nParties, ms: Math.round(performance.now() - t0) };
}
