// Pages of the stand-in back office: plain server-rendered HTML, every value escaped.
import crypto from 'node:crypto';

/** @param {unknown} v */
export function esc(v) {
  return String(v ?? '').replace(/[&<>"']/g, (c) => (
    { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c] ?? c));
}

/** Rs 1,234.50 from minor units. @param {number|string|null} minor */
export function rupees(minor) {
  if (minor === null || minor === undefined) return '—';
  const n = Number(minor);
  const sign = n < 0 ? '-' : '';
  const a = Math.abs(n);
  const whole = Math.floor(a / 100).toLocaleString('en-US');
  return `${sign}Rs ${whole}.${String(a % 100).padStart(2, '0')}`;
}

const SECTION_LABELS = /** @type {Record<string,string>} */ ({
  '': 'Dashboard', inventory: 'Inventory', expiry: 'Expiry', parties: 'Parties', reports: 'Reports',
  settings: 'Settings', account: 'My account', sales: 'Sales', repairs: 'Repairs', purchases: 'Purchases',
  claims: 'Claims', recovery: 'Recovery', expenses: 'Expenses', daybook: 'Day Book', staff: 'Staff',
  audit: 'Audit log', billing: 'Billing', reminders: 'Reminders', counter: 'Counter',
});

export const SECTION_PATH_RE = /^([a-z0-9-]+(\/[a-z0-9-]+)*)?$/;

/**
 * @typedef {{ pool: import('pg').Pool, orgId: string, orgName: string, timezone: string,
 *   role: string|null, user: Record<string, any> }} PageContext
 * @typedef {{ title: string, html: string, view: string }} Section
 */

/**
 * The content of a dashboard section.
 * @param {PageContext} ctx
 * @param {string} view section path ('' for the dashboard)
 * @param {URLSearchParams} query
 * @returns {Promise<Section>}
 */
export async function renderSection(ctx, view, query) {
  const first = view.split('/')[0];
  const label = SECTION_LABELS[first] ?? first.replace(/-/g, ' ').replace(/^./, (c) => c.toUpperCase());
  const title = `${label} · ${ctx.orgName}`;
  let html;
  if (view === '') html = await dashboard(ctx);
  else if (view === 'inventory') html = await inventory(ctx, query.get('q') ?? '');
  else if (view === 'expiry') html = await expiry(ctx);
  else if (view === 'parties') html = await parties(ctx);
  else if (view === 'reports') html = await reports(ctx);
  else if (view === 'settings') html = settings();
  else if (view === 'account') html = account(ctx);
  else {
    html = `<h1>${esc(label)}</h1><p class="muted">This section of the back office is not part of the
      local stand-in. Path: <code>${esc(view)}${query.size ? `?${esc(query.toString())}` : ''}</code></p>`;
  }
  return { title, html, view };
}

/** @param {PageContext} ctx */
async function dashboard(ctx) {
  const { rows } = await ctx.pool.query(
    `select
       (select count(*) from public.bills b where b.org_id = $1
           and (b.created_at at time zone $2)::date = (now() at time zone $2)::date) as bills_today,
       (select coalesce(sum(b.total_minor), 0) from public.bills b where b.org_id = $1
           and (b.created_at at time zone $2)::date = (now() at time zone $2)::date) as sales_today,
       (select count(*) from public.products p where p.org_id = $1 and coalesce(p.is_active, false)) as products,
       (select count(*) from public.batches b where b.org_id = $1 and b.qty_remaining > 0
           and b.exp_date < current_date + 30) as expiring,
       (select coalesce(sum(pb.balance_minor), 0) from app.party_balances($1) pb where pb.balance_minor > 0) as owed,
       (select count(*) from public.bill_problem_reports r where r.org_id = $1) as refused`,
    [ctx.orgId, ctx.timezone]);
  const s = rows[0];
  const card = (/** @type {string} */ k, /** @type {string} */ v, /** @type {string} */ href) =>
    `<a class="card" data-nav href="${href}"><span class="k">${esc(k)}</span><span class="v">${esc(v)}</span></a>`;
  return `<h1>Dashboard</h1>
    <div class="cards">
      ${card('Sales today', rupees(s.sales_today), '/en/dashboard/reports')}
      ${card('Bills today', String(s.bills_today), '/en/dashboard/reports')}
      ${card('Active products', String(s.products), '/en/dashboard/inventory')}
      ${card('Expired or expiring in 30 days', String(s.expiring), '/en/dashboard/expiry')}
      ${card('Customers owe', rupees(s.owed), '/en/dashboard/parties')}
      ${card('Refused bills', String(s.refused), '/en/dashboard/reports')}
    </div>
    ${preferencesBlock()}`;
}

function preferencesBlock() {
  return `<section class="prefs"><h2>Counter preferences</h2>
    <p class="muted">These links change settings of the desktop counter showing this page.</p>
    <ul>
      <li><a id="pref-hide-dashboard" href="orvani-pref://hide-dashboard?on=1">Hide the dashboard entry</a>
        · <a id="pref-show-dashboard" href="orvani-pref://hide-dashboard?on=0">Show it again</a></li>
      <li>Receipt paper: <a id="pref-width-58" href="orvani-pref://thermal-width?w=58">58 mm</a>
        · <a id="pref-width-80" href="orvani-pref://thermal-width?w=80">80 mm</a></li>
      <li><a id="print-page" href="orvani-print://page">Print this page</a></li>
    </ul></section>`;
}

/** @param {PageContext} ctx @param {string} q */
async function inventory(ctx, q) {
  const { rows } = await ctx.pool.query(
    `select p.name, p.salt, p.manufacturer, p.barcode, p.pack_size, coalesce(p.is_active, false) as active,
            coalesce(sum(b.qty_remaining), 0) as qty, min(b.sale_price_minor) as price,
            min(b.exp_date) filter (where b.qty_remaining > 0) as next_expiry
       from public.products p left join public.batches b on b.product_id = p.id
      where p.org_id = $1 and ($2 = '' or p.name ilike '%' || $2 || '%' or p.salt ilike '%' || $2 || '%'
            or p.barcode = $2)
      group by p.id order by p.name limit 100`, [ctx.orgId, q.slice(0, 100)]);
  const body = rows.map((r) => `<tr class="${r.active ? '' : 'inactive'}"><td>${esc(r.name)}</td><td>${esc(r.salt)}</td>
    <td>${esc(r.manufacturer)}</td><td class="mono">${esc(r.barcode)}</td><td>${esc(r.pack_size)}</td>
    <td class="num">${esc(r.qty)}</td><td class="num">${rupees(r.price)}</td><td>${esc(r.next_expiry ?? '')}</td></tr>`).join('');
  return `<h1>Inventory</h1>
    <form method="get" action="/en/dashboard/inventory" class="search">
      <input name="q" value="${esc(q)}" placeholder="Name, salt or barcode"><button>Search</button></form>
    <table><thead><tr><th>Product</th><th>Salt</th><th>Maker</th><th>Barcode</th><th>Pack</th>
      <th class="num">Stock</th><th class="num">Price</th><th>Next expiry</th></tr></thead>
      <tbody>${body || '<tr><td colspan="8" class="muted">No products</td></tr>'}</tbody></table>`;
}

/** @param {PageContext} ctx */
async function expiry(ctx) {
  const { rows } = await ctx.pool.query(
    `select p.name, b.batch_no, b.exp_date, b.qty_remaining, b.exp_date < current_date as expired
       from public.batches b join public.products p on p.id = b.product_id
      where b.org_id = $1 and b.qty_remaining > 0 and b.exp_date < current_date + 90
      order by b.exp_date, p.name limit 200`, [ctx.orgId]);
  const body = rows.map((r) => `<tr><td>${esc(r.name)}</td><td class="mono">${esc(r.batch_no)}</td>
    <td>${esc(r.exp_date)}</td><td class="num">${esc(r.qty_remaining)}</td>
    <td><span class="tag ${r.expired ? 'loss' : 'warn'}">${r.expired ? 'Expired' : 'Expiring'}</span></td></tr>`).join('');
  return `<h1>Expiry</h1><p class="muted">Batches in stock that expired or expire within 90 days.</p>
    <table><thead><tr><th>Product</th><th>Batch</th><th>Expiry</th><th class="num">Stock</th><th></th></tr></thead>
    <tbody>${body || '<tr><td colspan="5" class="muted">Nothing expiring</td></tr>'}</tbody></table>`;
}

/** @param {PageContext} ctx */
async function parties(ctx) {
  const { rows } = await ctx.pool.query(
    `select p.name, p.phone, p.type, p.credit_limit_minor, coalesce(pb.balance_minor, 0) as balance,
            coalesce(p.is_active, false) as active
       from public.parties p left join app.party_balances($1) pb on pb.party_id = p.id
      where p.org_id = $1
      order by coalesce(pb.balance_minor, 0) desc, p.name limit 200`, [ctx.orgId]);
  const body = rows.map((r) => `<tr class="${r.active ? '' : 'inactive'}"><td>${esc(r.name)}</td><td>${esc(r.phone)}</td>
    <td>${esc(r.type)}</td><td class="num">${r.credit_limit_minor === null ? 'No limit' : rupees(r.credit_limit_minor)}</td>
    <td class="num ${r.credit_limit_minor !== null && r.balance > r.credit_limit_minor ? 'loss' : ''}">${rupees(r.balance)}</td></tr>`).join('');
  return `<h1>Parties</h1>
    <table><thead><tr><th>Name</th><th>Phone</th><th>Type</th><th class="num">Credit limit</th><th class="num">Owes</th></tr></thead>
    <tbody>${body || '<tr><td colspan="5" class="muted">No parties</td></tr>'}</tbody></table>`;
}

/** @param {PageContext} ctx */
async function reportData(ctx) {
  const [bills, problems] = await Promise.all([
    ctx.pool.query(
      `select b.invoice_no, b.provisional_no, to_char(b.created_at at time zone $2, 'YYYY-MM-DD HH24:MI') as at,
              b.payment_method, b.total_minor, b.paid_minor, p.name as party
         from public.bills b left join public.parties p on p.id = b.party_id
        where b.org_id = $1 order by b.received_at desc limit 30`, [ctx.orgId, ctx.timezone]),
    ctx.pool.query(
      `select r.provisional_no, r.error, r.attempts, r.total_minor, r.app_version, r.times_reported,
              to_char(r.last_reported_at at time zone $2, 'YYYY-MM-DD HH24:MI') as at
         from public.bill_problem_reports r where r.org_id = $1
        order by r.last_reported_at desc limit 50`, [ctx.orgId, ctx.timezone]),
  ]);
  return { bills: bills.rows, problems: problems.rows };
}

/** @param {Awaited<ReturnType<typeof reportData>>} d */
function reportTables(d) {
  const bills = d.bills.map((r) => `<tr><td class="mono">${esc(r.invoice_no)}</td><td>${esc(r.provisional_no)}</td>
    <td>${esc(r.at)}</td><td>${esc(r.payment_method)}</td><td>${esc(r.party ?? '')}</td>
    <td class="num">${rupees(r.total_minor)}</td><td class="num">${rupees(r.paid_minor)}</td></tr>`).join('');
  const problems = d.problems.map((r) => `<tr><td>${esc(r.provisional_no)}</td><td class="mono">${esc(r.error)}</td>
    <td class="num">${esc(r.attempts)}</td><td class="num">${rupees(r.total_minor)}</td><td>${esc(r.app_version)}</td>
    <td>${esc(r.at)}</td></tr>`).join('');
  return `<h2>Latest bills</h2>
    <table><thead><tr><th>Invoice</th><th>Counter no.</th><th>Time</th><th>Method</th><th>Customer</th>
      <th class="num">Total</th><th class="num">Paid</th></tr></thead>
      <tbody>${bills || '<tr><td colspan="7" class="muted">No bills yet</td></tr>'}</tbody></table>
    <h2>Bills refused at upload</h2>
    <table id="refused-bills"><thead><tr><th>Counter no.</th><th>Error</th><th class="num">Tries</th>
      <th class="num">Total</th><th>App</th><th>Reported</th></tr></thead>
      <tbody>${problems || '<tr><td colspan="6" class="muted">None reported</td></tr>'}</tbody></table>`;
}

/** @param {PageContext} ctx */
async function reports(ctx) {
  return `<h1>Reports</h1>
    <p><a id="open-printable" href="/en/dashboard/reports/print" target="_blank">Open a printable summary</a>
      · <a href="orvani-print://page">Print this page</a></p>
    ${reportTables(await reportData(ctx))}`;
}

/** A whole page meant for the print preview window. @param {PageContext} ctx */
export async function printableReport(ctx) {
  return page({
    title: `Summary · ${ctx.orgName}`,
    body: `<main class="print"><p class="noprint"><a id="print-now" href="orvani-print://page">Print</a></p>
      <h1>${esc(ctx.orgName)}: summary</h1>${reportTables(await reportData(ctx))}</main>`,
  });
}

function settings() {
  return `<h1>Settings</h1>${preferencesBlock()}`;
}

/** @param {PageContext} ctx */
function account(ctx) {
  return `<h1>My account</h1><dl class="facts">
    <dt>Email</dt><dd>${esc(ctx.user.email || '—')}</dd>
    <dt>Phone</dt><dd>${esc(ctx.user.phone || '—')}</dd>
    <dt>Shop</dt><dd>${esc(ctx.orgName)}</dd>
    <dt>Role</dt><dd>${esc(ctx.role ?? 'cashier')}</dd></dl>`;
}

/**
 * A full HTML document. Scripts come from /assets only (the policy forbids inline
 * script); `data-load-id` changes with every full load, so a test can tell an
 * in-page section change from a reload.
 * @param {{ title: string, body: string, scripts?: string[], view?: string }} o
 */
export function page(o) {
  const loadId = crypto.randomBytes(6).toString('hex');
  const scripts = (o.scripts ?? []).map((s) => `<script src="/assets/${s}" defer></script>`).join('');
  return `<!doctype html><html lang="en" data-load-id="${loadId}" data-navigations="0"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1"><title>${esc(o.title)}</title>
<link rel="stylesheet" href="/assets/bo.css">${scripts}</head>
<body data-view="${esc(o.view ?? '')}">${o.body}</body></html>`;
}

const TOP_LINKS = [['', 'Dashboard'], ['inventory', 'Inventory'], ['expiry', 'Expiry'], ['parties', 'Parties'],
  ['reports', 'Reports'], ['settings', 'Settings']];

/** The dashboard frame around a section. @param {PageContext} ctx @param {Section} s */
export function dashboardPage(ctx, s) {
  const links = TOP_LINKS.map(([v, l]) => `<a data-nav data-view="${v}" href="/en/dashboard${v ? `/${v}` : ''}"
    class="${v === s.view ? 'current' : ''}">${l}</a>`).join('');
  return page({
    title: s.title,
    view: s.view,
    scripts: ['bo.js'],
    body: `<header class="top"><span class="shop">${esc(ctx.orgName)}</span><nav>${links}</nav></header>
      <main id="bo-main">${s.html}</main>`,
  });
}

export function bridgePage() {
  return page({
    title: 'Signing in…',
    scripts: ['bridge.js'],
    body: '<main class="center"><p id="status">Signing in…</p></main>',
  });
}

export function loginPage() {
  return page({
    title: 'Sign in',
    scripts: ['login.js'],
    body: `<main class="center"><form id="login" class="login"><h1>Sign in</h1>
      <label>Phone number <input name="phone" autocomplete="username" required></label>
      <label>Password <input name="password" type="password" autocomplete="current-password" required></label>
      <button>Sign in</button><p id="status" class="muted"></p></form></main>`,
  });
}

/** @param {string} message */
export function messagePage(message) {
  return page({ title: 'Orvani', body: `<main class="center"><p>${esc(message)}</p></main>` });
}
