// Navigation models the back office sends to the counter, kept per shop in
// `desktop_nav`. An `alerts` object with `live: true` has its rows counted from the
// shop's data at each request.

const g = (/** @type {string} */ group, /** @type {string} */ groupLabel) => ({ group, groupLabel });

/** A grouped model with icons, chips, repairs children, live alerts and an account entry. */
export function demoNavModel() {
  const sell = g('sell', 'Sell');
  const stock = g('stock', 'Stock');
  const money = g('money', 'Money');
  const manage = g('manage', 'Manage');
  return {
    tradeLabel: 'Pharmacy',
    edition: 'Pharmacy Pro · Demo',
    counter: 'native',
    readOnly: null,
    items: [
      { path: 'counter', label: 'Counter', ...sell, icon: 'counter' },
      { path: '', label: 'Dashboard', ...sell, icon: 'dashboard' },
      { path: 'sales', label: 'Sales', ...sell, icon: 'sales' },
      {
        path: 'repairs', label: 'Repairs', ...sell, icon: 'repairs',
        children: [
          { path: 'repairs/new', label: 'New job' },
          { path: 'repairs', label: 'All jobs' },
          { path: 'repairs?tab=ready', label: 'Ready for pickup', count: 2, tone: 'profit' },
          { path: 'repairs?late=1', label: 'Late', count: 1, tone: 'loss' },
        ],
      },
      { path: 'inventory', label: 'Inventory', ...stock, icon: 'inventory' },
      { path: 'expiry', label: 'Expiry', ...stock, icon: 'expiry' },
      { path: 'purchases', label: 'Purchases', ...stock, icon: 'purchases' },
      { path: 'claims', label: 'Claims', ...stock, icon: 'claims', chip: 'New' },
      { path: 'parties', label: 'Parties', ...money, icon: 'parties' },
      { path: 'recovery', label: 'Recovery', ...money, icon: 'recovery' },
      { path: 'expenses', label: 'Expenses', ...money, icon: 'expenses' },
      { path: 'daybook', label: 'Day Book', ...money, icon: 'daybook' },
      { path: 'reports', label: 'Reports', ...manage, icon: 'reports' },
      { path: 'staff', label: 'Staff', ...manage, icon: 'staff' },
      { path: 'audit', label: 'Audit log', ...manage, icon: 'audit' },
      { path: 'settings', label: 'Settings', ...manage, icon: 'settings' },
      { path: 'billing', label: 'Billing', ...manage, icon: 'billing', chip: 'Trial' },
    ],
    alerts: { live: true, title: 'Needs attention', allClear: 'All clear for today' },
    account: { path: 'account', label: 'My account' },
    logOut: 'Log out',
  };
}

/** A plain model without groups, icons or alerts: a second shop looks different. */
export function plainNavModel(/** @type {string} */ tradeLabel = 'General store') {
  return {
    tradeLabel,
    counter: 'native',
    items: [
      { path: '', label: 'Dashboard' },
      { path: 'inventory', label: 'Inventory' },
      { path: 'expiry', label: 'Expiry' },
      { path: 'parties', label: 'Parties' },
      { path: 'reports', label: 'Reports' },
      { path: 'settings', label: 'Settings' },
    ],
    alerts: null,
    logOut: 'Sign out',
  };
}

/**
 * The model for a shop: its stored one (or a plain default), with live alert rows
 * counted and the shop's current logo unless the stored model names one itself.
 * @param {import('pg').Pool} pool
 * @param {string} orgId
 */
export async function navModelFor(pool, orgId) {
  const { rows } = await pool.query(
    `select n.model, o.logo_id from public.orgs o left join public.desktop_nav n on n.org_id = o.id
      where o.id = $1`, [orgId]);
  if (!rows.length) return null;
  const model = rows[0].model ?? plainNavModel('Shop');
  if (!Object.hasOwn(model, 'logoId')) model.logoId = rows[0].logo_id ?? null;
  if (model.alerts && typeof model.alerts === 'object' && model.alerts.live === true) {
    const { live, ...rest } = model.alerts;
    model.alerts = { ...rest, rows: await alertRows(pool, orgId) };
  }
  return model;
}

/** @param {import('pg').Pool} pool @param {string} orgId */
async function alertRows(pool, orgId) {
  const { rows } = await pool.query(
    `select
       (select count(*) from public.batches b where b.org_id = $1 and b.qty_remaining > 0
           and coalesce(b.is_active, false) and b.exp_date < current_date) as expired,
       (select count(*) from public.batches b where b.org_id = $1 and b.qty_remaining > 0
           and coalesce(b.is_active, false) and b.exp_date >= current_date
           and b.exp_date < current_date + 30) as expiring,
       (select count(*) from app.party_balances($1) pb join public.parties p on p.id = pb.party_id
         where p.credit_limit_minor is not null and pb.balance_minor > p.credit_limit_minor) as over_limit,
       (select count(*) from public.bill_problem_reports r where r.org_id = $1) as refused`, [orgId]);
  const c = rows[0];
  const plural = (/** @type {number} */ n, /** @type {string} */ one, /** @type {string} */ many) => (n === 1 ? one : many);
  /** @type {{ key: string, count: number, tone: string, label: string, aria: string, path: string }[]} */
  const out = [];
  if (c.expired > 0) {
    out.push({ key: 'expired', count: c.expired, tone: 'loss', label: plural(c.expired, 'Expired batch in stock', 'Expired batches in stock'),
      aria: `${c.expired} expired ${plural(c.expired, 'batch', 'batches')} in stock`, path: 'expiry' });
  }
  if (c.expiring > 0) {
    out.push({ key: 'expiring', count: c.expiring, tone: 'warn', label: 'Expiring within 30 days',
      aria: `${c.expiring} ${plural(c.expiring, 'batch expires', 'batches expire')} within 30 days`, path: 'expiry' });
  }
  if (c.over_limit > 0) {
    out.push({ key: 'over-limit', count: c.over_limit, tone: 'ink', label: 'Customers over credit limit',
      aria: `${c.over_limit} ${plural(c.over_limit, 'customer', 'customers')} over credit limit`, path: 'parties' });
  }
  if (c.refused > 0) {
    out.push({ key: 'refused-bills', count: c.refused, tone: 'loss', label: 'Bills refused at upload',
      aria: `${c.refused} ${plural(c.refused, 'bill', 'bills')} refused at upload`, path: 'reports' });
  }
  return out;
}
