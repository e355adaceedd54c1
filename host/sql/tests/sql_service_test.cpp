#include "sql_service.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "migrations.hpp"
#include "sqlite_handle.hpp"
#include "test_support.hpp"

namespace orvani::sql {
namespace {

using namespace orvani::sql::testing;

const char* const kSetMeta =
    "INSERT INTO local_meta (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = $2";

class LoadedTest : public ::testing::Test {
 protected:
  void SetUp() override { load(s); }
  TempDir dir;
  SqlService s{dir.path()};
};

TEST(SqlServiceTest, OnlyTheRegisteredDatabaseIsOpenedAndOnlyOnLoad) {
  TempDir tmp;
  const auto dataDir = tmp.path() / "config" / "com.ostrevin.desktop";
  SqlService s(dataDir);

  EXPECT_FALSE(s.handle("plugin:sql|vacuum", {{"db", kDb}}).has_value());
  EXPECT_NE(executeError(s, "SELECT 1").find("not loaded"), std::string::npos);
  for (const json& db : {json("sqlite:other.db"), json("sqlite:" + (tmp.path() / "x.db").string()),
                         json("sqlite:../ostrevin.db"), json("ostrevin.db"), json(""), json(42), json(nullptr)}) {
    SCOPED_TRACE(db.dump());
    EXPECT_FALSE(s.handle("plugin:sql|load", {{"db", db}})->ok);
    EXPECT_FALSE(s.handle("plugin:sql|select", {{"db", db}, {"query", "SELECT 1"}})->ok);
  }
  EXPECT_FALSE(s.handle("plugin:sql|load", json::array({kDb}))->ok);
  EXPECT_FALSE(std::filesystem::exists(dataDir)) << "something created the data directory early";
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  EXPECT_EQ(load(s), kDb);
  EXPECT_TRUE(std::filesystem::is_regular_file(dataDir / "ostrevin.db"));
  EXPECT_EQ(load(s), kDb) << "a second load answers like the first";
}

TEST(SqlServiceTest, UnusableDataDirectoryFailsTheLoad) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  SqlService s(tmp.path() / "file" / "sub");
  const std::string error = failureOf(s, "plugin:sql|load", {{"db", kDb}});
  EXPECT_NE(error.find("cannot create the data directory"), std::string::npos) << error;
}

TEST_F(LoadedTest, ColumnDefaultsAndNotNull) {
  execute(s,
          "INSERT INTO bills (id, org_id, provisional_no, payment_method, subtotal_minor,"
          " discount_minor, tax_minor, total_minor, paid_minor, currency_code, created_at_utc)"
          " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
          {"b1", "o1", "P-1", "cash", 100, 0, 0, 100, 100, "PKR", "2024-05-01T08:00:00.000Z"});
  execute(s,
          "INSERT INTO bill_lines (id, bill_id, product_id, product_name, batch_id, batch_no, qty,"
          " unit_price_minor, line_total_minor, currency_code)"
          " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
          {"l1", "b1", "p1", "Panadol", "bt1", "B-9", 2, 50, 100, "PKR"});
  const json bill = select(s, "SELECT status, balance_pending, sync_attempts FROM bills")[0];
  EXPECT_EQ(bill, (json{{"status", "pending"}, {"balance_pending", 0}, {"sync_attempts", 0}}));
  const json line = select(s, "SELECT discount_bps, tax_minor FROM bill_lines")[0];
  EXPECT_EQ(line, (json{{"discount_bps", 0}, {"tax_minor", 0}}));

  const std::string error = executeError(s, kSetMeta, {"org_id", nullptr});
  EXPECT_NE(error.find("NOT NULL constraint failed: local_meta.value"), std::string::npos) << error;
  EXPECT_EQ(select(s, "SELECT COUNT(*) AS n FROM local_meta")[0]["n"], 0);
}

TEST_F(LoadedTest, RepeatedPlaceholdersBindTheSameValue) {
  execute(s, kSetMeta, {"auto_print", "1"});
  execute(s, kSetMeta, {"auto_print", "0"});
  EXPECT_EQ(select(s, "SELECT key, value FROM local_meta"), json::parse(R"([{"key":"auto_print","value":"0"}])"));

  const char* writeCursor =
      "INSERT INTO sync_meta (table_name, last_cursor, last_synced_at) VALUES ($1, $2, $3)"
      " ON CONFLICT(table_name) DO UPDATE SET last_cursor = $2, last_synced_at = $3";
  execute(s, writeCursor, {"products", "c1", "t1"});
  execute(s, writeCursor, {"products", "c2", "t2"});
  EXPECT_EQ(select(s, "SELECT * FROM sync_meta"),
            json::parse(R"([{"table_name":"products","last_cursor":"c2","last_synced_at":"t2"}])"));

  // Numbering follows the name, not the order of first appearance.
  EXPECT_EQ(select(s, "SELECT $2 AS b, $1 AS a, $2 || $1 AS ba", {"x", "y"}),
            json::parse(R"([{"b":"y","a":"x","ba":"yx"}])"));
}

TEST_F(LoadedTest, PlaceholderMistakesAreRefused) {
  struct Case {
    const char* query;
    json values;
    const char* expected;
  };
  const Case cases[] = {
      {"SELECT $1, $3", {1, 2}, "uses $3 but 2 value(s) were given"},
      {"SELECT $1", {1, 2}, "2 value(s) were given but the statement uses placeholders only up to $1"},
      {"SELECT 1", {1}, "has no placeholder"},
      {"SELECT ?", {1}, "placeholder ? is not accepted"},
      {"SELECT ?1", {1}, "placeholder ?1 is not accepted"},
      {"SELECT :name", {1}, "placeholder :name is not accepted"},
      {"SELECT $0", {1}, "placeholder $0 is not accepted"},
      {"SELECT $01", {1}, "placeholder $01 is not accepted"},
      {"SELECT $1", json::array({json::object()}), "value of $1 is an object"},
      {"SELECT $1", json::array({json::array({1})}), "value of $1 is a list"},
      {"SELECT $1", json::array({18446744073709551615u}), "too large for a 64-bit integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string error = selectError(s, c.query, c.values);
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
  EXPECT_NE(failureOf(s, "plugin:sql|select", {{"db", kDb}, {"query", "SELECT 1"}, {"values", "x"}})
                .find("`values` must be a list"),
            std::string::npos);
  EXPECT_NE(failureOf(s, "plugin:sql|execute", {{"db", kDb}, {"query", 5}}).find("`query` must be a text"),
            std::string::npos);
  EXPECT_NE(failureOf(s, "plugin:sql|execute", {{"db", kDb}}).find("`query` is missing"), std::string::npos);
}

TEST_F(LoadedTest, OneStatementPerCommand) {
  const std::string insert = "INSERT INTO local_meta (key, value) VALUES ('k', 'v')";
  for (const char* tail : {"; DELETE FROM local_meta", ";INSERT INTO local_meta VALUES ('k2','v')",
                           "; SELECT 1 -- comment", "; garbage", "; ATTACH 'x.db' AS x"}) {
    SCOPED_TRACE(tail);
    EXPECT_NE(executeError(s, insert + tail).find("only one statement per command"), std::string::npos);
    EXPECT_EQ(select(s, "SELECT COUNT(*) AS n FROM local_meta")[0]["n"], 0) << "the first statement ran";
  }
  for (const char* tail : {";", " ;  ;\n", "; -- done", "/* trailing */", ";\n/* a */ -- b\n"}) {
    SCOPED_TRACE(tail);
    execute(s, "DELETE FROM local_meta");
    EXPECT_EQ(execute(s, insert + tail)[0], 1);
  }
  for (const char* empty : {"", "   ", "-- nothing", ";"}) {
    EXPECT_NE(executeError(s, empty).find("holds no statement"), std::string::npos) << empty;
  }
}

TEST_F(LoadedTest, ValuesAndColumnsMapToJsonTypes) {
  const json row = select(s,
                          "SELECT $1 AS i, $2 AS neg, $3 AS r, $4 AS t, $5 AS n, $6 AS yes, $7 AS no,"
                          " 9007199254740993 AS big, 2.5 AS real, typeof($1) AS ti, typeof($3) AS tr,"
                          " typeof($6) AS tb",
                          {42, -7, 1.25, "Panadol 500mg — گولی", nullptr, true, false})[0];
  EXPECT_EQ(row["i"], 42);
  EXPECT_EQ(row["neg"], -7);
  EXPECT_EQ(row["r"], 1.25);
  EXPECT_EQ(row["t"], "Panadol 500mg — گولی");
  EXPECT_TRUE(row["n"].is_null());
  EXPECT_EQ(row["yes"], 1);
  EXPECT_EQ(row["no"], 0);
  EXPECT_EQ(row["big"].get<std::int64_t>(), 9007199254740993);
  EXPECT_EQ(row["real"], 2.5);
  EXPECT_EQ(row["ti"], "integer");
  EXPECT_EQ(row["tr"], "real");
  EXPECT_EQ(row["tb"], "integer");

  EXPECT_EQ(select(s, "SELECT 1 AS x WHERE 0"), json::array());
  // Bytes that are not UTF-8 come back replaced rather than failing the whole answer.
  EXPECT_EQ(select(s, "SELECT CAST(x'ff41' AS TEXT) AS t")[0]["t"],
            "\xEF\xBF\xBD"
            "A");
  const std::string blob = selectError(s, "SELECT x'00ff' AS b");
  EXPECT_NE(blob.find("column \"b\" holds a BLOB"), std::string::npos) << blob;
}

TEST_F(LoadedTest, TextAnswersKeepColumnOrderAndMatchJsonAnswers) {
  execute(s, kSetMeta, {"nav", "{\"a\":\"\\n\"}\t\x01"});
  const json args = {{"db", kDb},
                     {"query", "SELECT value, 3 AS c, 1.5 AS a, NULL AS b, key FROM local_meta"},
                     {"values", json::array()}};
  const auto text = s.handleText("plugin:sql|select", args);
  ASSERT_TRUE(text && text->ok) << (text ? text->error : "unhandled");
  EXPECT_EQ(text->json, R"([{"value":"{\"a\":\"\\n\"}\t\u0001","c":3,"a":1.5,"b":null,"key":"nav"}])");
  EXPECT_EQ(json::parse(text->json), s.handle("plugin:sql|select", args)->value);

  const auto exec =
      s.handleText("plugin:sql|execute", {{"db", kDb}, {"query", kSetMeta}, {"values", {"role", "cashier"}}});
  ASSERT_TRUE(exec && exec->ok);
  EXPECT_EQ(exec->json, "[1,2]");
  EXPECT_EQ(s.handleText("plugin:sql|load", {{"db", kDb}})->json, "\"sqlite:ostrevin.db\"");
  EXPECT_EQ(s.handleText("plugin:sql|close", {{"db", kDb}})->json, "null");
}

TEST_F(LoadedTest, ExecuteReportsRowsAffectedAndLastInsertId) {
  for (const char* k : {"a", "b", "c"}) EXPECT_EQ(execute(s, kSetMeta, {k, "1"})[0], 1);
  EXPECT_EQ(execute(s, "UPDATE local_meta SET value = '2'"), json::array({3, 3}));
  EXPECT_EQ(execute(s, "UPDATE local_meta SET value = '3' WHERE key = 'zz'")[0], 0);
  EXPECT_EQ(execute(s, "CREATE TEMP TABLE scratch (x)")[0], 0) << "DDL repeated the last write's count";
  EXPECT_EQ(execute(s, "SELECT * FROM local_meta")[0], 0);
  EXPECT_EQ(execute(s, "INSERT INTO scratch VALUES (1), (2)"), json::array({2, 2}));
}

// Statements are prepared once per text and kept; each use must still behave as a
// freshly prepared one.
TEST_F(LoadedTest, KeptStatementsBehaveAsNewOnes) {
  const std::string readKey = "SELECT value FROM local_meta WHERE key = $1";
  execute(s, kSetMeta, {"a", "1"});
  execute(s, kSetMeta, {"b", "2"});
  EXPECT_EQ(select(s, readKey, {"a"}), json::parse(R"([{"value":"1"}])"));
  EXPECT_EQ(select(s, readKey, {"b"}), json::parse(R"([{"value":"2"}])"));
  EXPECT_EQ(select(s, readKey, {"zz"}), json::array());

  // A failed run leaves the statement usable.
  const std::string insertOrg = "INSERT INTO org (id, name, currency_code, timezone) VALUES ($1, $2, 'PKR', 'UTC')";
  EXPECT_NE(executeError(s, insertOrg, {"o1", nullptr}).find("NOT NULL"), std::string::npos);
  EXPECT_EQ(execute(s, insertOrg, {"o1", "Shifa"})[0], 1);

  // The same text over a changed table sees the new table.
  execute(s, "CREATE TEMP TABLE scratch (a)");
  execute(s, "INSERT INTO scratch VALUES (1)");
  EXPECT_EQ(select(s, "SELECT * FROM scratch"), json::parse(R"([{"a":1}])"));
  execute(s, "DROP TABLE scratch");
  execute(s, "CREATE TEMP TABLE scratch (a, b)");
  execute(s, "INSERT INTO scratch VALUES (2, 3)");
  EXPECT_EQ(select(s, "SELECT * FROM scratch"), json::parse(R"([{"a":2,"b":3}])"));

  // More texts than are kept: the oldest are dropped and prepared again when they return.
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(select(s, "SELECT " + std::to_string(i) + " AS n")[0]["n"], i);
  }
  EXPECT_EQ(select(s, readKey, {"b"})[0]["value"], "2");

  // A text that was refused is refused again, not kept half-checked.
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(selectError(s, "SELECT 1; SELECT 2").find("only one statement"), std::string::npos);
  }
}

TEST_F(LoadedTest, StatementsCannotReachOtherFiles) {
  const auto other = dir.path() / "other.db";
  for (const std::string& q :
       {"ATTACH DATABASE '" + other.string() + "' AS o", "VACUUM INTO '" + other.string() + "'"}) {
    SCOPED_TRACE(q);
    EXPECT_FALSE(s.handle("plugin:sql|execute", {{"db", kDb}, {"query", q}, {"values", json::array()}})->ok);
    EXPECT_FALSE(std::filesystem::exists(other));
  }
}

// Statements from the page may not touch what the next start checks, nor the store's
// settings: three of these used to make the next load refuse the store.
TEST_F(LoadedTest, PageStatementsCannotChangeSettingsSchemaOrBookkeeping) {
  execute(s, kSetMeta, {"pos_seq", "4"});
  const char* refused[] = {
      "PRAGMA journal_mode = OFF",
      "PRAGMA main.synchronous = OFF",
      "PRAGMA writable_schema = ON",
      "PRAGMA user_version = 7",
      "PRAGMA schema_version = 1",
      "PRAGMA cache_size = 10",
      "PRAGMA wal_checkpoint(TRUNCATE)",
      "CREATE TABLE extra (a)",
      "CREATE INDEX idx_notes ON bills (notes)",
      "CREATE TRIGGER spoil BEFORE INSERT ON bills BEGIN SELECT RAISE(ABORT, 'no'); END",
      "CREATE VIEW v AS SELECT 1",
      "ALTER TABLE bills ADD COLUMN extra TEXT",
      "ALTER TABLE bills RENAME TO old_bills",
      "DROP TABLE bill_lines",
      "DROP INDEX idx_bills_status",
      "DROP TRIGGER products_order_insert",
      "ANALYZE",
      "REINDEX",
      "/* tidy */ VACUUM",
      "DELETE FROM _orvani_migrations WHERE version = 9",
      "UPDATE _orvani_migrations SET success = FALSE",
      "INSERT INTO _orvani_migrations (version, description, success, checksum, execution_time)"
      " VALUES (99, 'x', TRUE, x'00', 0)",
      "INSERT INTO products_search (rowid, name, salt) VALUES (1, 'Panadol', NULL)",
      "INSERT INTO products_search (products_search) VALUES ('delete-all')",
      "DELETE FROM products_search",
      "DELETE FROM products_by_name",
      "UPDATE products_order SET ordered_through = 0",
      "INSERT INTO products_order_stale VALUES (1)",
  };
  for (const char* q : refused) {
    SCOPED_TRACE(q);
    const Failure f = failureWithKind(s, "plugin:sql|execute", {{"db", kDb}, {"query", q}, {"values", json::array()}});
    EXPECT_EQ(f.kind, "denied") << f.error;
    EXPECT_EQ(f.error.rfind("refused: ", 0), 0u) << f.error;
  }
  // The search index's shadow tables are out of reach too (SQLite's defensive mode).
  for (const char* q : {"DELETE FROM products_search_data", "UPDATE products_search_config SET v = 0"}) {
    EXPECT_FALSE(s.handle("plugin:sql|execute", {{"db", kDb}, {"query", q}, {"values", json::array()}})->ok) << q;
  }

  // What the page does need still works: data writes (the index follows by its triggers),
  // a request to put the index in name order, reads of settings and of the schema, and
  // temporary tables.
  execute(s,
          "INSERT INTO products (id, org_id, name, salt, is_active, updated_at) VALUES ('p1', 'o', 'Panadol', "
          "'Paracetamol', 1, 't')");
  execute(s, "INSERT INTO products_reorder VALUES (1)");
  EXPECT_EQ(select(s, "SELECT rowid FROM products_search WHERE products_search MATCH '\"cetam\"'").size(), 1u);
  execute(s, "DELETE FROM products");
  EXPECT_EQ(select(s, "SELECT COUNT(*) AS n FROM products_by_name")[0]["n"], 0);
  EXPECT_EQ(select(s, "PRAGMA journal_mode")[0]["journal_mode"], "wal");
  EXPECT_EQ(select(s, "SELECT COUNT(*) AS n FROM pragma_table_info('bills')")[0]["n"], 23);
  execute(s, "CREATE TEMP TABLE picks AS SELECT 1 AS k");
  execute(s, "DROP TABLE picks");

  // The next start finds the store as the migrations left it, settings and all.
  s.handle("plugin:sql|close", {{"db", kDb}});
  SqlService again(dir.path());
  load(again);
  EXPECT_EQ(select(again, "SELECT value FROM local_meta WHERE key = 'pos_seq'")[0]["value"], "4");
  EXPECT_EQ(select(again, "PRAGMA synchronous")[0]["synchronous"], 2);
  EXPECT_EQ(select(again, "SELECT COUNT(*) AS n FROM _orvani_migrations WHERE success")[0]["n"],
            counterMigrations().size());
}

TEST(SqlServiceTest, FullRightsAreForMaintenanceOnly) {
  TempDir dir;
  SqlService full(dir.path(), Rights::Full);
  load(full);
  execute(full, "CREATE TRIGGER spoil BEFORE INSERT ON bills BEGIN SELECT RAISE(ABORT, 'planted'); END");
  execute(full, "PRAGMA cache_size = 10");
}

TEST_F(LoadedTest, EveryFailureCarriesItsKind) {
  struct Case {
    const char* cmd;
    json args;
    const char* kind;
  };
  const Case cases[] = {
      {"plugin:sql|select", {{"db", kDb}}, "invalid_args"},
      {"plugin:sql|select", {{"db", kDb}, {"query", "SELECT $1"}, {"values", {1, 2}}}, "invalid_args"},
      {"plugin:sql|load", {{"db", "sqlite:other.db"}}, "invalid_args"},
      {"plugin:sql|select", {{"db", kDb}, {"query", "SELECT * FROM nope"}}, "sql"},
      {"plugin:sql|select", {{"db", kDb}, {"query", "SELEKT 1"}}, "sql"},
      {"plugin:sql|execute", {{"db", kDb}, {"query", kSetMeta}, {"values", {"k", nullptr}}}, "sql"},
      {"plugin:sql|select", {{"db", kDb}, {"query", "SELECT x'00' AS b"}}, "invalid_args"},
      {"plugin:sql|execute", {{"db", kDb}, {"query", "PRAGMA journal_mode = DELETE"}}, "denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(failureWithKind(s, c.cmd, c.args).kind, c.kind);
  }
  s.handle("plugin:sql|close", {{"db", kDb}});
  EXPECT_EQ(failureWithKind(s, "plugin:sql|select", {{"db", kDb}, {"query", "SELECT 1"}}).kind, "invalid_args");
}

TEST_F(LoadedTest, CloseEndsTheHandleUntilTheNextLoad) {
  execute(s, kSetMeta, {"pos_seq", "7"});
  EXPECT_TRUE(run(s, "plugin:sql|close", {{"db", kDb}}).is_null());
  EXPECT_NE(selectError(s, "SELECT 1").find("not loaded"), std::string::npos);
  EXPECT_TRUE(run(s, "plugin:sql|close", {{"db", kDb}}).is_null()) << "closing twice is harmless";
  EXPECT_FALSE(s.handle("plugin:sql|close", {{"db", "sqlite:other.db"}})->ok);
  load(s);
  EXPECT_EQ(select(s, "SELECT value FROM local_meta WHERE key = $1", {"pos_seq"})[0]["value"], "7");
}

TEST_F(LoadedTest, ConcurrentCallersAllGetTheirAnswers) {
  constexpr int kThreads = 4, kEach = 150;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const auto key = "k" + std::to_string(t) + "_" + std::to_string(i);
        auto w = s.handle("plugin:sql|execute", {{"db", kDb}, {"query", kSetMeta}, {"values", {key, "v"}}});
        auto r = s.handle("plugin:sql|select",
                          {{"db", kDb}, {"query", "SELECT value FROM local_meta WHERE key = $1"}, {"values", {key}}});
        if (!w->ok || !r->ok || r->value.size() != 1) ++failures;
        if (i == kEach / 2 && t == 0) s.handle("plugin:sql|load", {{"db", kDb}});
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(select(s, "SELECT COUNT(*) AS n FROM local_meta")[0]["n"], kThreads * kEach);
}

// Selects that only read go to the second connection; everything whose answer could
// differ there, or that writes, is left to the writing connection.
TEST_F(LoadedTest, OnlyPlainReadsOfCommittedRowsTakeTheReadingConnection) {
  execute(s, kSetMeta, {"pos_seq", "7"});
  const auto read = [&](const std::string& query, json values = json::array()) {
    return s.readText({{"db", kDb}, {"query", query}, {"values", std::move(values)}});
  };
  const auto rows = [&](const std::string& query) -> json {
    const auto r = read(query);
    if (!r) return "left to the writing connection";
    return r->ok ? json::parse(r->json) : json(r->error);
  };
  const std::string seq = "SELECT value FROM local_meta WHERE key = 'pos_seq'";
  EXPECT_EQ(rows(seq), json::parse(R"([{"value":"7"}])"));
  EXPECT_EQ(rows("WITH t(x) AS (VALUES (1), (2)) SELECT sum(x) AS n FROM t"), json::parse(R"([{"n":3}])"));
  EXPECT_EQ(rows("/* a note */ SELECT $1 AS a"), "left to the writing connection") << "a value missing";

  for (const char* leftAlone : {
           "INSERT INTO local_meta (key, value) VALUES ('taken', '1') RETURNING key",
           "WITH t(k) AS (VALUES ('pos_seq')) DELETE FROM local_meta WHERE key IN t RETURNING key",
           "BEGIN",
           "PRAGMA cache_size",
           "EXPLAIN SELECT 1",
           "SELECT * FROM no_such_table",
           "SELECT 1 AS a; SELECT 2 AS b",
           "SELECT changes() AS n",
           "SELECT last_insert_rowid() AS id",
       }) {
    SCOPED_TRACE(leftAlone);
    EXPECT_FALSE(read(leftAlone).has_value());
  }
  EXPECT_FALSE(s.readText({{"db", "sqlite:other.db"}, {"query", seq}}).has_value());
  EXPECT_FALSE(s.readText(json::array({kDb})).has_value());
  EXPECT_EQ(select(s, "SELECT COUNT(*) AS n FROM local_meta")[0]["n"], 1) << "an offered write was run";
  // A read that fails as it runs is answered with its failure, as the writing side would.
  const auto failed = read("SELECT json('not json') AS j");
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->error, selectError(s, "SELECT json('not json') AS j"));

  // Inside a transaction the writing connection sees its own rows before they commit.
  execute(s, "BEGIN");
  execute(s, kSetMeta, {"pos_seq", "8"});
  EXPECT_EQ(rows(seq), "left to the writing connection");
  EXPECT_EQ(select(s, seq)[0]["value"], "8");
  execute(s, "COMMIT");
  EXPECT_EQ(rows(seq), json::parse(R"([{"value":"8"}])"));

  // A temporary table exists on the writing connection alone, and may hide a table by name.
  execute(s, "CREATE TEMP TABLE local_meta (key, value)");
  EXPECT_EQ(rows(seq), "left to the writing connection");
  EXPECT_TRUE(select(s, seq).empty());
  execute(s, "DROP TABLE temp.local_meta");
  EXPECT_EQ(rows(seq), json::parse(R"([{"value":"8"}])"));

  run(s, "plugin:sql|close", {{"db", kDb}});
  EXPECT_FALSE(read(seq).has_value()) << "a closed store";
}

// The thread's system call now, by number; -1 when it runs or cannot be read.
long currentSyscall(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  in >> number;
  return in ? number : -1;
}

// A write waiting for the store (held here by another program) keeps the writing
// connection; a read meanwhile answers at once, with what was committed.
TEST_F(LoadedTest, AReadAnswersWhileAWriteWaitsForTheStore) {
  execute(s, kSetMeta, {"pos_seq", "7"});
  Connection other = Connection::open(dir.path() / "ostrevin.db", false);
  sqlite3_busy_timeout(other.get(), 5000);
  other.exec("BEGIN IMMEDIATE");
  other.exec("INSERT INTO local_meta (key, value) VALUES ('other', 'x')");

  std::atomic<pid_t> writerTid{0};
  std::atomic<bool> writeAnswered{false};
  std::optional<Outcome> write;
  std::thread writer([&] {
    writerTid = ::gettid();
    write = s.handle("plugin:sql|execute", {{"db", kDb}, {"query", kSetMeta}, {"values", {"pos_seq", "8"}}});
    writeAnswered = true;
  });
  // SQLite's busy handler sleeps between tries: the write is inside the store's lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  for (;;) {
    const long call = writerTid ? currentSyscall(writerTid) : -1;
    if (call == SYS_nanosleep || call == SYS_clock_nanosleep) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the write never waited for the store";
    std::this_thread::yield();
  }
  const auto read = s.readText({{"db", kDb}, {"query", "SELECT key, value FROM local_meta ORDER BY key"}});
  EXPECT_FALSE(writeAnswered) << "the read waited for the write";
  ASSERT_TRUE(read.has_value() && read->ok);
  EXPECT_EQ(json::parse(read->json), json::parse(R"([{"key":"pos_seq","value":"7"}])"));

  other.exec("COMMIT");
  writer.join();
  ASSERT_TRUE(write.has_value() && write->ok) << (write ? write->error : "no answer");
  EXPECT_EQ(select(s, "SELECT value FROM local_meta WHERE key = 'pos_seq'")[0]["value"], "8");
}

// Runs `body` in a child process with a mount table of its own, where it may put a small
// or read-only file system over a directory; the child's answer comes back as text.
// nullopt when this machine allows no private mounts (not root).
std::optional<std::string> inPrivateMounts(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::string("pipe failed");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string out = "\x01";
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
      try {
        out = body();
      } catch (const std::exception& e) {
        out = std::string("failed: ") + e.what();
      }
    }
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  if (out == "\x01") return std::nullopt;
  return out;
}

// A full disk: writes that fail say so by their kind, and every write that answered is
// there while none that failed left a trace.
TEST(DiskTest, AFullDiskIsNamedAndNothingIsHalfWritten) {
  TempDir dir;
  const auto answer = inPrivateMounts([&] {
    if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=600k") != 0) return std::string("no tmpfs");
    SqlService s(dir.path());
    load(s);
    json facts = {{"saved", 0}};
    for (int i = 0; i < 200; ++i) {
      auto o = s.handle("plugin:sql|execute",
                        {{"db", kDb},
                         {"query", "INSERT INTO local_meta (key, value) VALUES ($1, printf('%.*c', 20000, 'x'))"},
                         {"values", {"k" + std::to_string(i)}}});
      if (!o->ok) {
        facts["error"] = o->error;
        facts["kind"] = kindName(o->kind);
        break;
      }
      facts["saved"] = facts["saved"].get<int>() + 1;
    }
    facts["rows"] = select(s, "SELECT COUNT(*) AS n FROM local_meta")[0]["n"];
    return facts.dump();
  });
  if (!answer) GTEST_SKIP() << "no private mounts here";
  const json facts = json::parse(*answer);
  EXPECT_EQ(facts.value("kind", ""), "disk_full") << *answer;
  EXPECT_EQ(facts.value("error", ""), "database or disk is full");
  EXPECT_GT(facts["saved"].get<int>(), 0);
  EXPECT_EQ(facts["rows"], facts["saved"]);
}

TEST(DiskTest, AStoreOnAReadOnlyDiskIsNamedSo) {
  TempDir dir;
  {
    SqlService s(dir.path());
    load(s);
    execute(s, kSetMeta, {"pos_seq", "9"});
  }
  const std::string before = fileBytes(dir.path() / "ostrevin.db");
  const auto answer = inPrivateMounts([&] {
    const char* d = dir.path().c_str();
    if (::mount(d, d, nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, d, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return std::string("no read-only bind");
    }
    SqlService s(dir.path());
    const Failure f = failureWithKind(s, "plugin:sql|load", {{"db", kDb}});
    return json{{"error", f.error}, {"kind", f.kind}}.dump();
  });
  if (!answer) GTEST_SKIP() << "no private mounts here";
  const json facts = json::parse(*answer);
  EXPECT_EQ(facts.value("kind", ""), "read_only") << *answer;
  EXPECT_TRUE(fileBytes(dir.path() / "ostrevin.db") == before);
}

TEST(DurabilityTest, AnsweredWriteSurvivesAKilledProcess) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    SqlService s(dir.path());
    char status = 'x';
    auto l = s.handle("plugin:sql|load", {{"db", kDb}});
    auto w = s.handle("plugin:sql|execute", {{"db", kDb}, {"query", kSetMeta}, {"values", {"pos_seq", "41"}}});
    if (l->ok && w->ok) status = 'a';
    (void)!::write(fds[1], &status, 1);
    // No destructor, no close, no checkpoint: the process just dies.
    ::kill(::getpid(), SIGKILL);
    ::_exit(3);
  }
  ::close(fds[1]);
  char status = 0;
  ASSERT_EQ(::read(fds[0], &status, 1), 1);
  ::close(fds[0]);
  int ws = 0;
  ASSERT_EQ(::waitpid(child, &ws, 0), child);
  ASSERT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL);
  ASSERT_EQ(status, 'a') << "the child's write was not answered";

  SqlService s(dir.path());
  load(s);
  EXPECT_EQ(select(s, "SELECT value FROM local_meta WHERE key = 'pos_seq'"), json::parse(R"([{"value":"41"}])"));
  // A commit is synced before it answers, which is what carries it over a power cut.
  EXPECT_EQ(select(s, "PRAGMA journal_mode")[0]["journal_mode"], "wal");
  EXPECT_EQ(select(s, "PRAGMA synchronous")[0]["synchronous"], 2);
  EXPECT_GT(select(s, "PRAGMA busy_timeout")[0]["timeout"].get<int>(), 0);
}

}  // namespace
}  // namespace orvani::sql
