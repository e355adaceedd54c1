#include "migrations.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

namespace orvani::sql {

namespace {

// Released scripts are frozen: the files on counters carry their checksums, so a change
// here fails every load. A schema change is always a new version at the end.
const char* const kV1 = R"sql(CREATE TABLE org (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  currency_code TEXT NOT NULL,
  timezone TEXT NOT NULL
);
CREATE TABLE products (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL,
  name TEXT NOT NULL,
  salt TEXT,
  manufacturer TEXT,
  barcode TEXT,
  pack_size TEXT,
  category TEXT,
  is_active INTEGER NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE batches (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  batch_no TEXT NOT NULL,
  exp_date TEXT NOT NULL,
  qty_remaining INTEGER NOT NULL,
  sale_price_minor INTEGER NOT NULL,
  currency_code TEXT NOT NULL,
  is_active INTEGER NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE parties (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL,
  type TEXT NOT NULL,
  name TEXT NOT NULL,
  phone TEXT,
  credit_limit_minor INTEGER,
  is_active INTEGER NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE tax_rules (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL,
  name TEXT NOT NULL,
  rate_bps INTEGER NOT NULL,
  applies_to TEXT NOT NULL,
  is_active INTEGER NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE sync_meta (
  table_name TEXT PRIMARY KEY,
  last_cursor TEXT NOT NULL,
  last_synced_at TEXT NOT NULL
);
CREATE INDEX idx_products_name ON products (name);
CREATE INDEX idx_products_barcode ON products (barcode);
CREATE INDEX idx_batches_product ON batches (product_id);
CREATE INDEX idx_parties_name ON parties (name);
)sql";

const char* const kV2 = R"sql(CREATE TABLE bills (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL,
  provisional_no TEXT NOT NULL,
  party_id TEXT,
  payment_method TEXT NOT NULL,
  subtotal_minor INTEGER NOT NULL,
  discount_minor INTEGER NOT NULL,
  tax_minor INTEGER NOT NULL,
  total_minor INTEGER NOT NULL,
  paid_minor INTEGER NOT NULL,
  currency_code TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  created_at_utc TEXT NOT NULL
);
CREATE TABLE bill_lines (
  id TEXT PRIMARY KEY,
  bill_id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  product_name TEXT NOT NULL,
  batch_id TEXT NOT NULL,
  batch_no TEXT NOT NULL,
  qty INTEGER NOT NULL,
  unit_price_minor INTEGER NOT NULL,
  discount_bps INTEGER NOT NULL DEFAULT 0,
  tax_minor INTEGER NOT NULL DEFAULT 0,
  line_total_minor INTEGER NOT NULL,
  currency_code TEXT NOT NULL
);
CREATE TABLE local_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE INDEX idx_bills_status ON bills (status);
CREATE INDEX idx_bill_lines_bill ON bill_lines (bill_id);
)sql";

const char* const kV3 = R"sql(ALTER TABLE bills ADD COLUMN invoice_no TEXT;
ALTER TABLE bills ADD COLUMN sync_error TEXT;
)sql";

const char* const kV4 = R"sql(ALTER TABLE org ADD COLUMN address TEXT;
ALTER TABLE org ADD COLUMN phone TEXT;
ALTER TABLE org ADD COLUMN receipt_footer TEXT;
ALTER TABLE org ADD COLUMN drug_licence_no TEXT;
ALTER TABLE org ADD COLUMN ntn TEXT;
ALTER TABLE org ADD COLUMN strn TEXT;
ALTER TABLE bills ADD COLUMN billing_name TEXT;
ALTER TABLE bills ADD COLUMN notes TEXT;
)sql";

const char* const kV5 = R"sql(CREATE TABLE party_balances (
  party_id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL,
  balance_minor INTEGER NOT NULL,
  synced_at TEXT NOT NULL
);
CREATE INDEX idx_party_balances_org ON party_balances (org_id);
ALTER TABLE bills ADD COLUMN balance_pending INTEGER NOT NULL DEFAULT 0;
CREATE INDEX idx_bills_party ON bills (party_id);
)sql";

const char* const kV6 = R"sql(ALTER TABLE bills ADD COLUMN sync_attempts INTEGER NOT NULL DEFAULT 0;
ALTER TABLE bills ADD COLUMN reported_at TEXT;
)sql";

const char* const kV7 = R"sql(ALTER TABLE bills ADD COLUMN cash_given_minor INTEGER;
ALTER TABLE bills ADD COLUMN change_minor INTEGER;
)sql";

const char* const kV8 = R"sql(ALTER TABLE org ADD COLUMN terms_text TEXT;
ALTER TABLE org ADD COLUMN sale_look TEXT;
ALTER TABLE org ADD COLUMN sale_show TEXT;
)sql";

// Product names and salts cut into three-character pieces, so that a search for a piece of
// text anywhere in them looks up candidates instead of reading every product. Keyed by
// the product's rowid; the triggers keep it in step with every write to products (the
// SQL layer turns on recursive_triggers so that INSERT OR REPLACE runs the delete one).
// The insert uses OR REPLACE so that a rowid left behind by a writer without that setting
// is taken over, not refused. VACUUM may renumber rowids: the store never runs it.
const char* const kV9 = R"sql(CREATE VIRTUAL TABLE products_search USING fts5(name, salt, tokenize = 'trigram');
INSERT INTO products_search (rowid, name, salt) SELECT rowid, name, salt FROM products;
CREATE TRIGGER products_search_insert AFTER INSERT ON products BEGIN
  INSERT OR REPLACE INTO products_search (rowid, name, salt) VALUES (new.rowid, new.name, new.salt);
END;
CREATE TRIGGER products_search_update AFTER UPDATE OF name, salt ON products BEGIN
  UPDATE products_search SET name = new.name, salt = new.salt WHERE rowid = new.rowid;
END;
CREATE TRIGGER products_search_delete AFTER DELETE ON products BEGIN
  DELETE FROM products_search WHERE rowid = old.rowid;
END;
)sql";

// Carts put on hold at the counter and the cashier's shifts. Both stay on this counter and
// never upload. A held cart's lines are one JSON text so that holding it is one row, one
// statement: a crash leaves the cart held whole or not at all.
const char* const kV10 = R"sql(CREATE TABLE held_carts (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  label TEXT,
  lines_json TEXT NOT NULL,
  line_count INTEGER NOT NULL,
  total_minor INTEGER NOT NULL,
  currency_code TEXT NOT NULL,
  held_at_utc TEXT NOT NULL
);
CREATE INDEX idx_held_carts_owner ON held_carts (org_id, user_id);
CREATE TABLE shifts (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  currency_code TEXT NOT NULL,
  opened_at_utc TEXT NOT NULL,
  opening_float_minor INTEGER NOT NULL,
  closed_at_utc TEXT,
  counted_cash_minor INTEGER
);
CREATE INDEX idx_shifts_owner ON shifts (org_id, user_id);
)sql";

// A sale's stock goes down inside the statement that writes its bill row: a crash between
// two statements used to leave a recorded bill whose stock was never lowered. The bill row
// goes in only after all of its lines (checkout's insert checks their count), so the
// lines are there to read. Only a new sale lowers stock; bills written in another state
// (a bill taken over from elsewhere) do not.
const char* const kV11 = R"sql(CREATE TRIGGER bills_take_stock AFTER INSERT ON bills WHEN new.status = 'pending' BEGIN
  UPDATE batches SET qty_remaining = MAX(0, qty_remaining -
    (SELECT SUM(l.qty) FROM bill_lines l WHERE l.bill_id = new.id AND l.batch_id = batches.id))
  WHERE id IN (SELECT batch_id FROM bill_lines WHERE bill_id = new.id);
END;
)sql";

// Bills carry the user who saved them, so that a shift's figures are the cashier's own.
// The column never leaves this counter: the upload builds its payload member by member.
// A bill saved before the column existed goes to the user whose shift was open then, when
// exactly one user's was; any other stays without an owner and counts for no one.
const char* const kV12 = R"sql(ALTER TABLE bills ADD COLUMN user_id TEXT;
UPDATE bills SET user_id = (SELECT MIN(s.user_id) FROM shifts s WHERE s.org_id = bills.org_id
    AND s.opened_at_utc <= bills.created_at_utc
    AND (s.closed_at_utc IS NULL OR bills.created_at_utc < s.closed_at_utc))
  WHERE (SELECT COUNT(DISTINCT s.user_id) FROM shifts s WHERE s.org_id = bills.org_id
    AND s.opened_at_utc <= bills.created_at_utc
    AND (s.closed_at_utc IS NULL OR bills.created_at_utc < s.closed_at_utc)) = 1;
CREATE INDEX idx_bills_user ON bills (org_id, user_id, created_at_utc);
)sql";

// Two-character terms, too short for the three-character pieces, find their candidates
// through them anyway: each name and salt is indexed with a mark after its last character,
// so that every place a pair stands is the start of a piece, and the index's list of pieces
// is read by range. The mark is a control character, where a longer term's pieces are cut,
// so those find what they found before.
const char* const kV13 = R"sql(DROP TRIGGER products_search_insert;
DROP TRIGGER products_search_update;
DROP TRIGGER products_search_delete;
DROP TABLE products_search;
CREATE VIRTUAL TABLE products_search USING fts5(name, salt, tokenize = 'trigram');
INSERT INTO products_search (rowid, name, salt) SELECT rowid, name || char(1), salt || char(1) FROM products;
CREATE TRIGGER products_search_insert AFTER INSERT ON products BEGIN
  INSERT OR REPLACE INTO products_search (rowid, name, salt) VALUES (new.rowid, new.name || char(1), new.salt || char(1));
END;
CREATE TRIGGER products_search_update AFTER UPDATE OF name, salt ON products BEGIN
  UPDATE products_search SET name = new.name || char(1), salt = new.salt || char(1) WHERE rowid = new.rowid;
END;
CREATE TRIGGER products_search_delete AFTER DELETE ON products BEGIN
  DELETE FROM products_search WHERE rowid = old.rowid;
END;
CREATE VIRTUAL TABLE products_search_terms USING fts5vocab(products_search, 'row');
)sql";

// The index keyed by each product's place in name order, so that a search reads the
// candidates of its term from the first name on and stops after the first 200 that match,
// however many there are. Places are given all at once, by inserting into
// products_reorder: products up to `ordered_through` (the highest rowid then) stand in the
// index at their place. A product inserted later (a higher rowid), and one at or below it
// that is inserted anew or renamed (listed in products_order_stale), is checked by the
// search itself. The index keeps no copy of the text: it is only ever matched, never read.
const char* const kV14 = R"sql(DROP TRIGGER products_search_insert;
DROP TRIGGER products_search_update;
DROP TRIGGER products_search_delete;
DROP TABLE products_search_terms;
DROP TABLE products_search;
CREATE VIRTUAL TABLE products_search USING fts5(name, salt, tokenize = 'trigram', content = '');
CREATE VIRTUAL TABLE products_search_terms USING fts5vocab(products_search, 'row');
CREATE TABLE products_order (ordered_through INTEGER NOT NULL);
INSERT INTO products_order VALUES (0);
CREATE TABLE products_by_name (place INTEGER PRIMARY KEY, product_rowid INTEGER NOT NULL);
CREATE INDEX idx_products_by_name_product ON products_by_name (product_rowid);
CREATE TABLE products_order_stale (product_rowid INTEGER PRIMARY KEY);
CREATE TABLE products_reorder (requested INTEGER);
CREATE TRIGGER products_order_insert AFTER INSERT ON products
WHEN new.rowid <= (SELECT ordered_through FROM products_order) BEGIN
  INSERT OR IGNORE INTO products_order_stale VALUES (new.rowid);
END;
CREATE TRIGGER products_order_update AFTER UPDATE OF name, salt ON products
WHEN new.rowid <= (SELECT ordered_through FROM products_order) BEGIN
  INSERT OR IGNORE INTO products_order_stale VALUES (new.rowid);
END;
CREATE TRIGGER products_order_delete AFTER DELETE ON products
WHEN old.rowid <= (SELECT ordered_through FROM products_order) BEGIN
  DELETE FROM products_by_name WHERE product_rowid = old.rowid;
END;
CREATE TRIGGER products_reorder_run AFTER INSERT ON products_reorder BEGIN
  INSERT INTO products_search (products_search) VALUES ('delete-all');
  DELETE FROM products_by_name;
  INSERT INTO products_by_name (place, product_rowid)
    SELECT row_number() OVER (ORDER BY name, rowid), rowid FROM products;
  INSERT INTO products_search (rowid, name, salt)
    SELECT o.place, p.name || char(1), p.salt || char(1) FROM products_by_name o JOIN products p ON p.rowid = o.product_rowid;
  UPDATE products_order SET ordered_through = (SELECT coalesce(max(rowid), 0) FROM products);
  DELETE FROM products_order_stale;
  DELETE FROM products_reorder;
END;
INSERT INTO products_reorder VALUES (1);
)sql";

std::string label(const Migration& m) {
  return "migration " + std::to_string(m.version) + " (\"" + m.description + "\")";
}

struct Recorded {
  bool success;
  std::string checksum;
};

std::map<std::int64_t, Recorded> readRecorded(Connection& conn) {
  std::map<std::int64_t, Recorded> out;
  Statement st(conn, "SELECT version, success, checksum FROM " + std::string(kMigrationTable) + " ORDER BY version");
  while (st.step()) {
    const auto* blob = static_cast<const char*>(sqlite3_column_blob(st.get(), 2));
    const int size = sqlite3_column_bytes(st.get(), 2);
    out[sqlite3_column_int64(st.get(), 0)] =
        Recorded{sqlite3_column_int64(st.get(), 1) != 0,
                 blob ? std::string(blob, static_cast<std::size_t>(size)) : std::string()};
  }
  return out;
}

void checkRecorded(const std::map<std::int64_t, Recorded>& recorded, std::span<const Migration> migrations) {
  for (const auto& [version, row] : recorded) {
    const auto it = std::find_if(migrations.begin(), migrations.end(),
                                 [v = version](const Migration& m) { return m.version == v; });
    if (it == migrations.end()) {
      throw SqlError("the database holds migration " + std::to_string(version) +
                         ", which this build does not know (the file was made by a newer build)",
                     FailureKind::StoreRefused);
    }
    if (!row.success) {
      throw SqlError(label(*it) + " was only partly applied to this database", FailureKind::StoreRefused);
    }
    const Sha384 digest = sha384(it->script);
    if (row.checksum.size() != digest.size() || std::memcmp(row.checksum.data(), digest.data(), digest.size()) != 0) {
      throw SqlError(label(*it) +
                         " was applied to this database but its script has changed since "
                         "(checksum mismatch)",
                     FailureKind::StoreRefused);
    }
  }
}

bool hasBookkeeping(Connection& conn) {
  Statement st(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  sqlite3_bind_text(st.get(), 1, kMigrationTable.data(), static_cast<int>(kMigrationTable.size()), SQLITE_STATIC);
  return st.step();
}

// A script that fails on a full or read-only disk says so; any other failure means this
// file cannot take the version, which refuses the store.
FailureKind scriptFailureKind(FailureKind k) {
  switch (k) {
    case FailureKind::DiskFull:
    case FailureKind::ReadOnly:
    case FailureKind::Io:
    case FailureKind::StoreUnavailable:
    case FailureKind::StoreDamaged:
      return k;
    default:
      return FailureKind::StoreRefused;
  }
}

void applyOne(Connection& conn, const Migration& m, std::span<const Migration> all) {
  const std::string table(kMigrationTable);
  Transaction tx(conn, Transaction::Kind::Immediate);
  // Another process may have applied it between our read and this lock.
  const auto recorded = readRecorded(conn);
  if (recorded.count(m.version)) {
    checkRecorded(recorded, all);
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  const Sha384 digest = sha384(m.script);
  {
    Statement ins(conn, "INSERT INTO " + table +
                            " (version, description, success, checksum, execution_time)"
                            " VALUES (?1, ?2, TRUE, ?3, -1)");
    sqlite3_bind_int64(ins.get(), 1, m.version);
    sqlite3_bind_text(ins.get(), 2, m.description.data(), static_cast<int>(m.description.size()), SQLITE_STATIC);
    sqlite3_bind_blob(ins.get(), 3, digest.data(), static_cast<int>(digest.size()), SQLITE_STATIC);
    ins.step();
  }
  try {
    conn.exec(m.script);
  } catch (const SqlError& e) {
    throw SqlError(label(m) + " failed: " + e.what(), scriptFailureKind(e.kind()), e.code());
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
  {
    Statement upd(conn, "UPDATE " + table + " SET execution_time = ?1 WHERE version = ?2");
    sqlite3_bind_int64(upd.get(), 1, static_cast<sqlite3_int64>(elapsed));
    sqlite3_bind_int64(upd.get(), 2, m.version);
    upd.step();
  }
  tx.commit();
}

}  // namespace

const std::vector<Migration>& counterMigrations() {
  static const std::vector<Migration> list = {
      {1, "catalog tables + sync cursors", kV1},
      {2, "offline bills outbox + device meta", kV2},
      {3, "bill sync bookkeeping", kV3},
      {4, "receipt details + bill customer name/remark", kV4},
      {5, "customer balance snapshot for the udhaar limit", kV5},
      {6, "offline queue: attempts + parked-bill report marker", kV6},
      {7, "cash given + change on offline bills", kV7},
      {8, "bill formats on the offline receipt", kV8},
      {9, "product name and salt pieces for substring search", kV9},
      {10, "held carts + cashier shifts", kV10},
      {11, "stock lowered with the bill row", kV11},
      {12, "the user who saved each bill", kV12},
      {13, "names and salts indexed with an end mark, and the list of pieces", kV13},
      {14, "the product search index in name order", kV14},
  };
  return list;
}

std::vector<std::int64_t> checkRecordedVersions(Connection& conn, std::span<const Migration> migrations) {
  if (!hasBookkeeping(conn)) return {};
  const auto recorded = readRecorded(conn);
  checkRecorded(recorded, migrations);
  std::vector<std::int64_t> out;
  for (const auto& [version, row] : recorded) out.push_back(version);
  return out;
}

Sha384 sha384(std::string_view text) {
  Sha384 out{};
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), out.data(), &len, EVP_sha384(), nullptr) != 1 || len != out.size()) {
    throw SqlError("SHA-384 digest failed", FailureKind::Internal);
  }
  return out;
}

void applyMigrations(Connection& conn, std::span<const Migration> migrations) {
  // execution_time is in nanoseconds.
  conn.exec("CREATE TABLE IF NOT EXISTS " + std::string(kMigrationTable) +
            " (\n"
            "  version BIGINT PRIMARY KEY,\n"
            "  description TEXT NOT NULL,\n"
            "  installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
            "  success BOOLEAN NOT NULL,\n"
            "  checksum BLOB NOT NULL,\n"
            "  execution_time BIGINT NOT NULL\n"
            ")");
  const auto recorded = readRecorded(conn);
  checkRecorded(recorded, migrations);

  std::vector<const Migration*> pending;
  for (const auto& m : migrations) {
    if (!recorded.count(m.version)) pending.push_back(&m);
  }
  std::sort(pending.begin(), pending.end(),
            [](const Migration* a, const Migration* b) { return a->version < b->version; });
  for (const Migration* m : pending) applyOne(conn, *m, migrations);
}

}  // namespace orvani::sql
