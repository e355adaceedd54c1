/*
 * Builds store files at chosen migration versions or with chosen damage, loads them through the
 * service, and checks what the upgrade or the refusal leaves behind. Set-up mostly goes through a
 * raw connection or plain file writes, past the service, and sits in its own block or helper so
 * that the handle is closed before the service opens the same directory. Results are then read
 * back with SQL through the service, or straight from the file where the load was refused. Every
 * test makes its own temporary directory, so none depends on what another one wrote.
 */
#include "migrations.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <functional>
#include <map>

#include "test_support.hpp"

namespace orvani::sql {
namespace {

using namespace orvani::sql::testing;

// Gives the digest in upper case because the tests compare it with SQLite's hex(), which writes
// upper-case digits; a lower-case table would fail on every checksum holding a letter.
std::string hexSha384(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha384(), nullptr);
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // The high half of the byte goes first: 0xAF gives index 10 and then 15, so "AF". SHA-384
    // yields 48 bytes, hence 96 characters.
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xF];
  }
  return out;
}

std::vector<std::string> columnsOf(SqlService& s, const std::string& table) {
  std::vector<std::string> names;
  // Ordering by cid gives the columns in table order, so a comparison with a fixed list also
  // catches a column that landed in another place. A table that does not exist gives no rows and
  // therefore an empty list, not an error.
  for (const auto& row : select(s, "SELECT name FROM pragma_table_info($1) ORDER BY cid", {table})) {
    names.push_back(row["name"]);
  }
  return names;
}

std::vector<std::int64_t> recordedVersions(Connection& c) {
  std::vector<std::int64_t> out;
  // Reads through a plain connection, so the versions can be looked at without a load by the
  // service, which would itself bring the file up to date.
  Statement st(c, "SELECT version FROM _orvani_migrations ORDER BY version");
  while (st.step()) out.push_back(sqlite3_column_int64(st.get(), 0));
  return out;
}

// A store file made by the first `versions` migrations, for an upgrade to start from.
Connection storeAtVersion(const std::filesystem::path& dir, std::size_t versions) {
  Connection c = Connection::open(dir / kDatabaseFile);
  // Takes the leading entries of the list, so `versions` must not exceed its size. Versions count
  // from 1 without gaps, so 4 applies versions 1 to 4. The connection comes back open for the
  // caller to add old rows, and the caller has to let it go before loading the service.
  applyMigrations(c, std::span(counterMigrations()).first(versions));
  return c;
}

// Kept in table order, since the comparison is by position. SQLite puts a column added by ALTER
// TABLE at the end, so a migration that adds one to bills extends this list at its tail.
const std::vector<std::string> kBillColumns = {"id",
                                               "org_id",
                                               "provisional_no",
                                               "party_id",
                                               "payment_method",
                                               "subtotal_minor",
                                               "discount_minor",
                                               "tax_minor",
                                               "total_minor",
                                               "paid_minor",
                                               "currency_code",
                                               "status",
                                               "created_at_utc",
                                               "invoice_no",
                                               "sync_error",
                                               "billing_name",
                                               "notes",
                                               "balance_pending",
                                               "sync_attempts",
                                               "reported_at",
                                               "cash_given_minor",
                                               "change_minor",
                                               "user_id"};

TEST(MigrationsTest, FreshInstallRecordsEveryVersionOverEmptyTables) {
  TempDir dir;
  {
    // This first service lives in a block of its own: it has to be gone before `again` opens the
    // same file below, so that the second load starts from what is on disk.
    SqlService s(dir.path());
    load(s);
    const json rows = select(s,
                             "SELECT version, description, success, hex(checksum) AS checksum, execution_time"
                             " FROM _orvani_migrations ORDER BY version");
    const auto& list = counterMigrations();
    ASSERT_EQ(rows.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      SCOPED_TRACE(list[i].version);
      // Pins each version to its place in the list plus one. storeAtVersion counts on this when it
      // takes the first n entries to mean versions 1 to n.
      EXPECT_EQ(rows[i]["version"], static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(rows[i]["description"], list[i].description);
      EXPECT_EQ(rows[i]["success"], 1);
      // The checksum on record is the SHA-384 of the script's exact text, so even a changed blank
      // in a script already released makes existing stores disagree with it.
      EXPECT_EQ(rows[i]["checksum"], hexSha384(list[i].script));
      EXPECT_GE(rows[i]["execution_time"].get<std::int64_t>(), 0);
    }
    for (const char* table : {"org", "products", "batches", "parties", "tax_rules", "sync_meta", "bills", "bill_lines",
                              "local_meta", "party_balances", "held_carts", "shifts"}) {
      EXPECT_EQ(select(s, std::string("SELECT COUNT(*) AS n FROM ") + table)[0]["n"], 0) << table;
    }
    EXPECT_EQ(columnsOf(s, "bills"), kBillColumns);
    EXPECT_EQ(columnsOf(s, "org"),
              (std::vector<std::string>{"id", "name", "currency_code", "timezone", "address", "phone", "receipt_footer",
                                        "drug_licence_no", "ntn", "strn", "terms_text", "sale_look", "sale_show"}));
    // Indexes SQLite makes itself for keys are named sqlite_autoindex_ and so on, which the name
    // filter leaves out. What remains is the indexes the migrations create, and a new one has to
    // be added to the count below.
    const json indexes = select(s,
                                "SELECT il.name AS name, il.\"unique\" AS u"
                                " FROM sqlite_master m, pragma_index_list(m.name) il"
                                " WHERE m.type = 'table' AND il.name LIKE 'idx_%' ORDER BY il.name");
    ASSERT_EQ(indexes.size(), 12u);
    for (const auto& ix : indexes) EXPECT_EQ(ix["u"], 0) << ix["name"];
    // Duplicate barcodes are allowed.
    for (const char* id : {"p1", "p2"}) {
      execute(s,
              "INSERT INTO products (id, org_id, name, barcode, is_active, updated_at)"
              " VALUES ($1, 'o', 'Panadol', '123', 1, 't')",
              {id});
    }
  }
  // A file at the last version loads again without change.
  SqlService again(dir.path());
  load(again);
  // A second load must find nothing left to apply: one record per migration as before, and the two
  // products written above still there.
  EXPECT_EQ(select(again, "SELECT COUNT(*) AS n FROM _orvani_migrations")[0]["n"], counterMigrations().size());
  EXPECT_EQ(select(again, "SELECT COUNT(*) AS n FROM products")[0]["n"], 2);
}

TEST(MigrationsTest, VersionFourFileWithBillsUpgradesKeepingThem) {
  TempDir dir;
  {
    Connection c = storeAtVersion(dir.path(), 4);
    // Guards the starting point: if the file already held a later version, the upgrade under test
    // would have less to do and the checks below would prove less.
    ASSERT_EQ(recordedVersions(c), (std::vector<std::int64_t>{1, 2, 3, 4}));
    c.exec(
        "INSERT INTO products (id, org_id, name, salt, is_active, updated_at)"
        " VALUES ('p1', 'o1', 'Panadol', 'Paracetamol', 1, 't');"
        "INSERT INTO org (id, name, currency_code, timezone, address)"
        " VALUES ('o1', 'Shifa Pharmacy', 'PKR', 'Asia/Karachi', 'Mall Road');"
        "INSERT INTO bills (id, org_id, provisional_no, payment_method, subtotal_minor,"
        " discount_minor, tax_minor, total_minor, paid_minor, currency_code, status,"
        " created_at_utc, invoice_no, billing_name)"
        " VALUES ('b1', 'o1', 'P-1', 'cash', 1000, 0, 0, 1000, 1000, 'PKR', 'synced',"
        " '2024-01-01T10:00:00.000Z', 'INV-7', 'Ali'),"
        " ('b2', 'o1', 'P-2', 'card', 500, 50, 0, 450, 450, 'PKR', 'pending',"
        " '2024-01-02T10:00:00.000Z', NULL, NULL);");
  }
  SqlService s(dir.path());
  load(s);
  const json bills = select(s, "SELECT * FROM bills ORDER BY id");
  ASSERT_EQ(bills.size(), 2u);
  for (const auto& b : bills) {
    SCOPED_TRACE(b["id"].get<std::string>());
    // Bills written before these columns existed have to get usable values from the upgrade: the
    // two counters start at 0, while a time or an amount that was never recorded stays NULL and is
    // not taken for 0.
    EXPECT_EQ(b["balance_pending"], 0);
    EXPECT_EQ(b["sync_attempts"], 0);
    EXPECT_TRUE(b["reported_at"].is_null());
    EXPECT_TRUE(b["cash_given_minor"].is_null());
    EXPECT_TRUE(b["change_minor"].is_null());
  }
  EXPECT_EQ(bills[0]["invoice_no"], "INV-7");
  EXPECT_EQ(bills[0]["billing_name"], "Ali");
  EXPECT_EQ(bills[1]["total_minor"], 450);
  EXPECT_EQ(bills[1]["status"], "pending");

  const json org = select(s, "SELECT * FROM org");
  ASSERT_EQ(org.size(), 1u);
  EXPECT_EQ(org[0]["address"], "Mall Road");
  for (const char* col : {"terms_text", "sale_look", "sale_show"}) EXPECT_TRUE(org[0][col].is_null());
  EXPECT_EQ(select(s, "SELECT COUNT(*) AS n FROM _orvani_migrations WHERE success")[0]["n"],
            counterMigrations().size());
  // Products already on the file are in the search index the upgrade builds.
  const json found =
      select(s,
             "SELECT p.id FROM products_search JOIN products_by_name o ON o.place = products_search.rowid"
             " JOIN products p ON p.rowid = o.product_rowid WHERE products_search MATCH '\"ACETAM\"'");
  // ACETAM stands in the middle of the salt Paracetamol and in another case, so a hit shows that
  // the index finds parts of words and ignores case. The query goes from the index row to its
  // place, from there to the product's rowid, and then to the product.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], "p1");
}

// Bills from before their owner was recorded go to the one user whose shift was open at
// the time; a bill two users' shifts cover, or none, or another shop's, stays unowned.
TEST(MigrationsTest, VersionElevenBillsGoToTheOnlyShiftOpenAtTheirTime) {
  TempDir dir;
  {
    Connection c = storeAtVersion(dir.path(), 11);
    // Ana's first shift and Ben's overlap from 11:00 to 12:00, nobody has a shift open between
    // 14:00 and 16:00, and Ana's second one has no closing time, so it counts as open from 16:00
    // on.
    c.exec(
        "INSERT INTO shifts (id, org_id, user_id, currency_code, opened_at_utc, opening_float_minor,"
        " closed_at_utc, counted_cash_minor) VALUES"
        " ('s1', 'o1', 'ana', 'PKR', '2026-03-10T08:00:00.000Z', 0, '2026-03-10T12:00:00.000Z', 0),"
        " ('s2', 'o1', 'ben', 'PKR', '2026-03-10T11:00:00.000Z', 0, '2026-03-10T14:00:00.000Z', 0),"
        " ('s3', 'o1', 'ana', 'PKR', '2026-03-10T16:00:00.000Z', 0, NULL, NULL);");
    const char* const bills[][3] = {
        {"only-ana", "o1", "2026-03-10T09:00:00.000Z"},     {"both", "o1", "2026-03-10T11:30:00.000Z"},
        {"at-ana-close", "o1", "2026-03-10T12:00:00.000Z"}, {"none", "o1", "2026-03-10T15:00:00.000Z"},
        {"ana-open", "o1", "2026-03-10T17:00:00.000Z"},     {"other-shop", "o2", "2026-03-10T09:00:00.000Z"},
    };
    for (const auto& b : bills) {
      Statement st(c,
                   "INSERT INTO bills (id, org_id, provisional_no, payment_method, subtotal_minor, discount_minor,"
                   " tax_minor, total_minor, paid_minor, currency_code, status, created_at_utc)"
                   " VALUES (?1, ?2, ?1, 'cash', 100, 0, 0, 100, 100, 'PKR', 'synced', ?3)");
      // SQLite numbers parameters from 1, hence i + 1. Parameter ?1 fills both the id and the
      // provisional number. The statement is prepared anew for each bill, so no reset is needed
      // between rows.
      for (int i = 0; i < 3; ++i) sqlite3_bind_text(st.get(), i + 1, b[i], -1, SQLITE_TRANSIENT);
      st.step();
    }
  }
  SqlService s(dir.path());
  load(s);
  std::map<std::string, json> owner;
  for (const auto& row : select(s, "SELECT id, user_id FROM bills")) owner[row["id"]] = row["user_id"];
  // The bill at 12:00 goes to Ben because a shift no longer covers its own closing moment; were
  // the end included, two shifts would cover it and it would stay unowned. The whole map is
  // compared, so a lost or an extra bill fails too.
  const std::map<std::string, json> want = {
      {"only-ana", "ana"}, {"both", nullptr},   {"at-ana-close", "ben"},
      {"none", nullptr},   {"ana-open", "ana"}, {"other-shop", nullptr},
  };
  EXPECT_EQ(owner, want);
}

// What the search relies on, whatever was written since the last renumbering: the
// products it takes from the index in place order are in name order, each stands in the
// index under its place with its current name and salt, and every other product is one it
// checks itself (above the ordered rowids, or listed as stale). A gap lets the search miss
// a product or list it out of order.
json orderFaults(SqlService& s) {
  // Each row returned is one fault with the product's rowid, so a sound store gives an empty
  // array. Neighbours in place order are compared as (name, rowid) pairs, which settles equal
  // names by rowid; the first place has no predecessor, and its comparison with NULL yields no
  // fault. The searches append char(1), the end mark, so text that merely continues past the name
  // does not count: Panadol is not found in Panadol Extra. Quotes are doubled to keep a salt such
  // as Ibuprofen "forte" inside one phrase.
  return select(s, R"sql(
    WITH ordered AS (
      SELECT o.place, p.rowid AS r, p.name, p.salt FROM products_by_name o JOIN products p ON p.rowid = o.product_rowid
      WHERE o.product_rowid NOT IN (SELECT product_rowid FROM products_order_stale)),
    steps AS (SELECT r, name, lag(name) OVER (ORDER BY place) AS prev_name, lag(r) OVER (ORDER BY place) AS prev_r FROM ordered)
    SELECT 'out of order' AS fault, r FROM steps WHERE (prev_name, prev_r) > (name, r)
    UNION ALL SELECT 'not under its name', r FROM ordered
      WHERE place NOT IN (SELECT rowid FROM products_search
                          WHERE products_search MATCH '"' || replace(ordered.name || char(1), '"', '""') || '"')
    UNION ALL SELECT 'not under its salt', r FROM ordered WHERE salt IS NOT NULL
      AND place NOT IN (SELECT rowid FROM products_search
                        WHERE products_search MATCH 'salt : "' || replace(ordered.salt || char(1), '"', '""') || '"')
    UNION ALL SELECT 'unchecked', p.rowid FROM products p
      WHERE p.rowid <= (SELECT ordered_through FROM products_order)
        AND p.rowid NOT IN (SELECT product_rowid FROM products_order_stale)
        AND NOT EXISTS (SELECT 1 FROM products_by_name o WHERE o.product_rowid = p.rowid)
    UNION ALL SELECT 'placed twice', product_rowid FROM products_by_name GROUP BY product_rowid HAVING COUNT(*) > 1
    UNION ALL SELECT 'left behind', o.product_rowid FROM products_by_name o
      WHERE NOT EXISTS (SELECT 1 FROM products p WHERE p.rowid = o.product_rowid))sql");
}

json checkedBySearch(SqlService& s) {
  // A product is outside the ordered part for one of two reasons: its rowid lies above the last
  // one ordered, or a later write listed it as stale. The result is sorted by id so that callers
  // can compare it with a fixed list.
  return select(s,
                "SELECT p.id FROM products p WHERE p.rowid > (SELECT ordered_through FROM products_order)"
                " OR p.rowid IN (SELECT product_rowid FROM products_order_stale) ORDER BY p.id");
}

// A write to products_reorder is what sets off the renumbering. Afterwards the tests expect no
// product left for the search to check by itself.
void renumber(SqlService& s) { execute(s, "INSERT INTO products_reorder VALUES (1)"); }

TEST(MigrationsTest, ProductOrderFollowsEveryWrite) {
  TempDir dir;
  SqlService s(dir.path());
  load(s);
  // Checks both sides of the bargain after each write. A lack of faults alone would also hold if
  // every product were marked stale, so the exact ids left to the search are compared as well.
  const auto expectSound = [&](const char* step, const json& checked) {
    SCOPED_TRACE(step);
    EXPECT_EQ(orderFaults(s), json::array());
    json ids = json::array();
    for (const auto& row : checkedBySearch(s)) ids.push_back(row["id"]);
    EXPECT_EQ(ids, checked);
  };
  execute(s,
          "INSERT INTO products (id, org_id, name, salt, is_active, updated_at) VALUES"
          " ('a', 'o1', 'Panadol', 'Paracetamol', 1, 't'), ('b', 'o1', 'Brufen', NULL, 1, 't'),"
          " ('c', 'o2', 'Flagyl', 'Metronidazole', 1, 't'), ('d', 'o1', 'Brufen', 'Ibuprofen \"forte\"', 1, 't'),"
          " ('e', 'o1', 'Zinc', NULL, 1, 't')");
  expectSound("insert", json{"a", "b", "c", "d", "e"});
  renumber(s);
  expectSound("renumber", json::array());
  // Both products named Brufen come first, b before d because b has the lower rowid, then Flagyl,
  // Panadol and Zinc.
  EXPECT_EQ(
      select(s, "SELECT p.id FROM products_by_name o JOIN products p ON p.rowid = o.product_rowid ORDER BY o.place"),
      json::parse(R"([{"id": "b"}, {"id": "d"}, {"id": "c"}, {"id": "a"}, {"id": "e"}])"));
  // REPLACE deletes the old row and inserts a new one. With rowids 1 to 5 in use, the new row of a
  // gets 6, above the ordered ones, and its former place must go, or it would be reported as left
  // behind.
  execute(s,
          "INSERT OR REPLACE INTO products (id, org_id, name, salt, is_active, updated_at)"
          " VALUES ('a', 'o1', 'Panadol Extra', 'Paracetamol + Caffeine', 1, 't2')");
  expectSound("replace", json{"a"});
  // An update keeps the rowid, so b cannot be recognised by lying above the ordered ones; it has
  // to be listed as stale.
  execute(s, "UPDATE products SET salt = 'Ibuprofen' WHERE id = 'b'");
  expectSound("salt updated", json{"a", "b"});
  // Neither name nor salt changes here, so the index entry of c stays right and c must not join
  // the products to be checked.
  execute(s, "UPDATE products SET is_active = 0 WHERE id = 'c'");
  expectSound("deactivated", json{"a", "b"});
  execute(s, "DELETE FROM products WHERE org_id = 'o2'");
  expectSound("delete", json{"a", "b"});
  // Once the products with the highest rowids are gone, a new one takes a rowid among the
  // ordered ones.
  execute(s, "DELETE FROM products WHERE id IN ('a', 'e')");
  execute(s,
          "INSERT INTO products (id, org_id, name, salt, is_active, updated_at) VALUES ('f', 'o1', 'Amoxil', NULL, 1, "
          "'t')");
  // Rows b and d are left with rowids 2 and 4, so f gets 5, which was ordered before under e. The
  // comparison proves that the case really arises; f can then be found by the search only through
  // the stale list, as the next check demands.
  EXPECT_LE(select(s, "SELECT rowid AS r FROM products WHERE id = 'f'")[0]["r"].get<std::int64_t>(),
            select(s, "SELECT ordered_through AS t FROM products_order")[0]["t"].get<std::int64_t>());
  expectSound("rowid taken again", json{"b", "f"});
  renumber(s);
  expectSound("renumbered again", json::array());
  // The two hits are b, through its updated salt, and d, whose salt had the word from the start.
  // Each counts once, so no leftover entry may remain in the index.
  EXPECT_EQ(select(s, "SELECT COUNT(*) AS n FROM products_search WHERE products_search MATCH '\"ibuprofen\"'")[0]["n"],
            2);
}

// A store from before the name order gets its products indexed in it, with the end mark.
TEST(MigrationsTest, ProductsAlreadyThereAreIndexedInNameOrder) {
  TempDir dir;
  {
    Connection c = storeAtVersion(dir.path(), 12);
    c.exec(
        "INSERT INTO products (id, org_id, name, salt, is_active, updated_at) VALUES"
        " ('a', 'o1', 'Panadol', 'Paracetamol', 1, 't'), ('b', 'o1', 'Flagyl', NULL, 1, 't')");
  }
  SqlService s(dir.path());
  load(s);
  EXPECT_EQ(orderFaults(s), json::array());
  EXPECT_EQ(checkedBySearch(s), json::array());
  // The range picks the terms that begin with "ol". Panadol and Paracetamol both end in these
  // letters, and the index keeps terms of three characters, so the one term found must be "ol"
  // followed by the end mark. Without the mark there would be none.
  EXPECT_EQ(select(s, "SELECT term FROM products_search_terms WHERE term >= 'ol' AND term < 'om' ORDER BY term"),
            json::parse(R"([{"term": "ol\u0001"}])"));
}

// A counter store at the last version holding a few bills, left in rollback-journal mode
// so that any switch to WAL would show in its bytes.
void installWithBills(const std::filesystem::path& dir, int bills = 3) {
  {
    SqlService s(dir);
    load(s);
    for (int i = 0; i < bills; ++i) {
      // The 200-character note makes each row large, so a caller asking for 200 bills gets well
      // over 40,000 bytes, a table of many 4096-byte pages.
      execute(s,
              "INSERT INTO bills (id, org_id, provisional_no, payment_method, subtotal_minor, discount_minor,"
              " tax_minor, total_minor, paid_minor, currency_code, created_at_utc, notes)"
              " VALUES ($1, 'o1', $2, 'cash', 100, 0, 0, 100, 100, 'PKR', '2024-05-01T08:00:00.000Z', $3)",
              {"b" + std::to_string(i), "P-" + std::to_string(i + 1), std::string(200, 'n')});
    }
  }
  // Opened after the service is gone, because SQLite can leave WAL mode only while no other
  // connection holds the file.
  Connection c = Connection::open(dir / kDatabaseFile);
  c.exec("PRAGMA journal_mode = DELETE");
}

void spoil(const std::filesystem::path& dir, const std::string& sql) {
  // Opening creates the file when there is none, which the case with another program's table
  // relies on. The change goes in past the service and its checks.
  Connection c = Connection::open(dir / kDatabaseFile);
  c.exec(sql);
}

// Overwrites the first byte (the page type) of a table's root page.
void breakRootPage(const std::filesystem::path& dir, const std::string& table) {
  std::int64_t root = 0, pageSize = 0;
  {
    // The connection is closed at the end of this block, before the file is written to directly,
    // so SQLite holds neither a lock nor a cached copy of the page.
    Connection c = Connection::open(dir / kDatabaseFile);
    Statement st(c, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master WHERE name = ?1");
    sqlite3_bind_text(st.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    // A failed assertion leaves just this helper, not the test that called it; the test then goes
    // on with an undamaged file and fails at its own expectations.
    ASSERT_TRUE(st.step());
    root = sqlite3_column_int64(st.get(), 0);
    pageSize = sqlite3_column_int64(st.get(), 1);
  }
  // Opening for both reading and writing keeps the contents; an output stream alone would empty
  // the file.
  std::fstream f(dir / kDatabaseFile, std::ios::in | std::ios::out | std::ios::binary);
  // SQLite counts pages from 1, so root page 5 with 4096-byte pages starts at byte 16384. Zero,
  // written there, is not a page type SQLite knows.
  f.seekp((root - 1) * pageSize);
  f.put('\x00');
}

// Each case spoils a file in its own way; the load must fail naming the problem with its
// kind, leave the file byte for byte as it was, and the file must then not be used.
struct BadFile {
  // Becomes the last part of the test's name, so it may hold letters, digits and underscores but
  // no blanks, and must differ from case to case.
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
  // A piece of the error text, looked for anywhere in the message, so a case can leave out the
  // parts that vary, such as the file's size.
  const char* expected;
  FailureKind kind;
};

// GoogleTest finds this by the argument's type and prints the case by name; otherwise it would
// dump the raw bytes of the struct.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class RefusedFileTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(RefusedFileTest, LoadFailsAndTheFileIsNotUsedNorChanged) {
  const BadFile& c = GetParam();
  TempDir dir;
  c.make(dir.path());
  const auto file = dir.path() / kDatabaseFile;
  // Taken after the spoiling and before the service exists, so any later difference comes from the
  // load attempts.
  const std::string before = fileBytes(file);

  SqlService s(dir.path());
  const Failure f = failureWithKind(s, "plugin:sql|load", {{"db", kDb}});
  EXPECT_NE(f.error.find(c.expected), std::string::npos) << f.error;
  EXPECT_EQ(f.kind, kindName(c.kind)) << f.error;
  // A refused store must not be half open: a write sent to it has to be turned away as not loaded,
  // and the byte comparison at the end would show it if it had gone through.
  EXPECT_NE(executeError(s, "INSERT INTO local_meta (key, value) VALUES ('k', 'v')").find("not loaded"),
            std::string::npos);
  // Still refused on a second try: nothing was half-repaired by the first.
  EXPECT_NE(failureOf(s, "plugin:sql|load", {{"db", kDb}}).find(c.expected), std::string::npos);
  EXPECT_TRUE(fileBytes(file) == before) << "the refused file was changed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFileTest,
    ::testing::Values(BadFile{"ChangedScript",
                              [](const auto& d) {
                                installWithBills(d);
                                // 48 zero bytes have the length of a real SHA-384 digest, so the
                                // record differs in value alone, not in form.
                                spoil(d, "UPDATE _orvani_migrations SET checksum = zeroblob(48) WHERE version = 3");
                              },
                              "migration 3 (\"bill sync bookkeeping\") was applied to this database but its "
                              "script has changed since (checksum mismatch)",
                              FailureKind::StoreRefused},
                      BadFile{"NewerFile",
                              [](const auto& d) {
                                installWithBills(d);
                                spoil(d,
                                      "INSERT INTO _orvani_migrations (version, description, success, checksum,"
                                      " execution_time) VALUES (99, 'from a newer build', TRUE, x'00', 1)");
                              },
                              "holds migration 99, which this build does not know", FailureKind::StoreRefused},
                      BadFile{"PartlyApplied",
                              [](const auto& d) {
                                installWithBills(d);
                                spoil(d, "UPDATE _orvani_migrations SET success = FALSE WHERE version = 6");
                              },
                              "migration 6 (\"offline queue: attempts + parked-bill report marker\") was only "
                              "partly applied",
                              FailureKind::StoreRefused},
                      BadFile{"AnotherProgramsFile",
                              [](const auto& d) { spoil(d, "CREATE TABLE local_meta (key TEXT)"); },
                              "the file holds tables but is not a counter store", FailureKind::StoreRefused},
                      BadFile{"NotAnSqliteFile",
                              [](const auto& d) { std::ofstream(d / kDatabaseFile) << std::string(4096, 'x'); },
                              "the file is not an SQLite database", FailureKind::StoreRefused},
                      BadFile{"CutMidPage",
                              [](const auto& d) {
                                installWithBills(d);
                                const auto f = d / kDatabaseFile;
                                // The full size is a multiple of 4096, so taking off 100 bytes
                                // leaves a remainder of 3996. The header is untouched, and the
                                // size check is what notices the cut.
                                std::filesystem::resize_file(f, std::filesystem::file_size(f) - 100);
                              },
                              "is not a whole number of 4096-byte pages", FailureKind::StoreDamaged},
                      BadFile{"BillsTableMissing",
                              [](const auto& d) {
                                installWithBills(d);
                                // The file stays a sound SQLite database, so an integrity check
                                // would pass it. The loss shows when its objects are compared with
                                // those the recorded migrations build in memory.
                                spoil(d, "DROP TABLE bills");
                              },
                              "table bills of migration 2 is missing", FailureKind::StoreDamaged},
                      BadFile{"BillColumnMissing",
                              [](const auto& d) {
                                installWithBills(d);
                                // The table itself is still there, so the comparison of objects
                                // passes and the one of columns reports the loss, naming the
                                // version that first made the column.
                                spoil(d, "ALTER TABLE bills DROP COLUMN notes");
                              },
                              "column bills.notes of migration 4 is missing", FailureKind::StoreDamaged},
                      BadFile{"SearchTriggerMissing",
                              [](const auto& d) {
                                installWithBills(d);
                                spoil(d, "DROP TRIGGER products_order_insert");
                              },
                              "trigger products_order_insert of migration 14 is missing", FailureKind::StoreDamaged},
                      BadFile{"BillsTreeCorrupt",
                              [](const auto& d) {
                                installWithBills(d, 200);
                                // Header, size and schema all stay intact, so the damage comes to
                                // light in the integrity check. The bills table is among those
                                // checked at every load, so no leftover write-ahead log is needed
                                // here.
                                breakRootPage(d, "bills");
                              },
                              "the integrity check failed", FailureKind::StoreDamaged},
                      // A version that cannot be applied rolls back whole, and the file was never switched
                      // to WAL for it.
                      BadFile{"ScriptFails",
                              [](const auto& d) {
                                Connection conn = Connection::open(d / kDatabaseFile);
                                // Version 1 is properly on record and an additional table is no
                                // fault to the file checks, so the load gets as far as applying
                                // version 2 and fails there.
                                applyMigrations(conn, std::span(counterMigrations()).first(1));
                                conn.exec("CREATE TABLE local_meta (key TEXT)");
                              },
                              "migration 2 (\"offline bills outbox + device meta\") failed: table local_meta "
                              "already exists",
                              FailureKind::StoreRefused}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MigrationsTest, FailingScriptLeavesNothingOfItsVersion) {
  TempDir dir;
  {
    Connection conn = Connection::open(dir.path() / kDatabaseFile);
    applyMigrations(conn, std::span(counterMigrations()).first(1));
    // The clash comes late in version 2, after two of its tables were made.
    conn.exec("CREATE TABLE local_meta (key TEXT)");
  }
  SqlService s(dir.path());
  // Tried for its effect on the file; the wording of the error is covered by the ScriptFails case.
  failureOf(s, "plugin:sql|load", {{"db", kDb}});

  Connection conn = Connection::open(dir.path() / kDatabaseFile);
  EXPECT_EQ(recordedVersions(conn), (std::vector<std::int64_t>{1}));
  Statement st(conn,
               "SELECT COUNT(*) FROM sqlite_master WHERE name IN"
               " ('bills', 'bill_lines', 'idx_bills_status', 'idx_bill_lines_bill')");
  st.step();
  // The name local_meta is left out of the query because the test made that table itself and it
  // rightly survives the rollback.
  EXPECT_EQ(sqlite3_column_int(st.get(), 0), 0) << "part of version 2 was left behind";
}

// After a run that ended without closing the store (a write-ahead log with frames left
// behind) the whole file is checked, the pulled catalog too.
TEST(MigrationsTest, AfterAnUncleanEndTheWholeFileIsChecked) {
  TempDir dir;
  installWithBills(dir.path());
  {
    SqlService s(dir.path());
    load(s);
    for (int i = 0; i < 300; ++i) {
      execute(s, "INSERT INTO products (id, org_id, name, is_active, updated_at) VALUES ($1, 'o1', $2, 1, 't')",
              {"p" + std::to_string(i), "Product " + std::to_string(i)});
    }
  }
  // Brings everything into the main file, so that the page broken next is the current one and no
  // copy in a log can stand in for it.
  spoil(dir.path(), "PRAGMA journal_mode = DELETE");
  breakRootPage(dir.path(), "products");
  {
    // A last write that is never checkpointed: what a killed program leaves.
    Connection c = Connection::open(dir.path() / kDatabaseFile);
    c.exec("PRAGMA journal_mode = WAL");
    // Normally the last connection to close writes the log back and deletes it. This setting,
    // turned on by the 1, leaves the log with its frames; the null pointer means the resulting
    // value is not asked for.
    sqlite3_db_config(c.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // Touches local_meta alone, so the write succeeds although the products table is already
    // broken.
    c.exec("INSERT INTO local_meta (key, value) VALUES ('pos_seq', '3')");
  }
  // The test rests on this log: without it the load would check just the counter's own tables,
  // products is not one of them, and the damage would pass unseen.
  ASSERT_GT(std::filesystem::file_size(dir.path() / "ostrevin.db-wal"), 0u);
  SqlService s(dir.path());
  const Failure f = failureWithKind(s, "plugin:sql|load", {{"db", kDb}});
  EXPECT_EQ(f.kind, "store_damaged") << f.error;
  EXPECT_NE(f.error.find("the integrity check failed"), std::string::npos) << f.error;
}

}  // namespace
}  // namespace orvani::sql
