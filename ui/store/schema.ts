// The local tables and their columns as the migrations build them. Statement text may
// only name tables and columns that appear here; the store checks every spliced name.

export const TABLE_COLUMNS = {
  org: [
    'id', 'name', 'currency_code', 'timezone', 'address', 'phone', 'receipt_footer',
    'drug_licence_no', 'ntn', 'strn', 'terms_text', 'sale_look', 'sale_show',
  ],
  products: [
    'id', 'org_id', 'name', 'salt', 'manufacturer', 'barcode', 'pack_size', 'category',
    'is_active', 'updated_at',
  ],
  batches: [
    'id', 'org_id', 'product_id', 'batch_no', 'exp_date', 'qty_remaining', 'sale_price_minor',
    'currency_code', 'is_active', 'updated_at',
  ],
  parties: ['id', 'org_id', 'type', 'name', 'phone', 'credit_limit_minor', 'is_active', 'updated_at'],
  tax_rules: ['id', 'org_id', 'name', 'rate_bps', 'applies_to', 'is_active', 'updated_at'],
  sync_meta: ['table_name', 'last_cursor', 'last_synced_at'],
  bills: [
    'id', 'org_id', 'provisional_no', 'party_id', 'payment_method', 'subtotal_minor',
    'discount_minor', 'tax_minor', 'total_minor', 'paid_minor', 'currency_code', 'status',
    'created_at_utc', 'invoice_no', 'sync_error', 'billing_name', 'notes', 'balance_pending',
    'sync_attempts', 'reported_at', 'cash_given_minor', 'change_minor', 'user_id',
  ],
  bill_lines: [
    'id', 'bill_id', 'product_id', 'product_name', 'batch_id', 'batch_no', 'qty',
    'unit_price_minor', 'discount_bps', 'tax_minor', 'line_total_minor', 'currency_code',
  ],
  local_meta: ['key', 'value'],
  party_balances: ['party_id', 'org_id', 'balance_minor', 'synced_at'],
  held_carts: [
    'id', 'org_id', 'user_id', 'label', 'lines_json', 'line_count', 'total_minor', 'currency_code',
    'held_at_utc',
  ],
  shifts: [
    'id', 'org_id', 'user_id', 'currency_code', 'opened_at_utc', 'opening_float_minor',
    'closed_at_utc', 'counted_cash_minor',
  ],
} as const;

export type TableName = keyof typeof TABLE_COLUMNS;
export type ColumnOf<T extends TableName> = (typeof TABLE_COLUMNS)[T][number];

/** Tables whose rows carry the shop id in `org_id`. */
export type ShopOwnedTable = {
  [T in TableName]: 'org_id' extends ColumnOf<T> ? T : never;
}[TableName];

export function isTableName(name: string): name is TableName {
  return Object.prototype.hasOwnProperty.call(TABLE_COLUMNS, name);
}

export function isColumnOf(table: TableName, column: string): boolean {
  return (TABLE_COLUMNS[table] as readonly string[]).includes(column);
}

const ALL_COLUMNS: ReadonlySet<string> = new Set(Object.values(TABLE_COLUMNS).flat());
const ALL_TABLES: ReadonlySet<string> = new Set(Object.keys(TABLE_COLUMNS));

/** A column name, optionally qualified by a table name or a short alias, that the schema knows. */
export function isKnownColumnRef(ref: string): boolean {
  const m = /^(?:([a-z_][a-z0-9_]*)\.)?([a-z_][a-z0-9_]*)$/.exec(ref);
  if (!m) return false;
  const [, qualifier, column] = m;
  if (!ALL_COLUMNS.has(column)) return false;
  return qualifier === undefined || ALL_TABLES.has(qualifier) || qualifier.length <= 2;
}
