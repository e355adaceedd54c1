/*
 * Checks the C++ handles around SQLite: how a result code and an errno together name a kind of
 * failure, what a transaction leaves behind when it ends without a commit, and how connections and
 * statements turn SQLite's errors into SqlError. The fixture opens a new on-disk database for each
 * of its tests, with one table whose NOT NULL column gives an easy way to make an insert fail.
 */
#include "sqlite_handle.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "test_support.hpp"

namespace orvani::sql {
namespace {

using testing::TempDir;

std::int64_t count(Connection& c, const std::string& table) {
  Statement st(c, "SELECT COUNT(*) FROM " + table);
  st.step();
  return sqlite3_column_int64(st.get(), 0);
}

class SqliteHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn = Connection::open(dir.path() / "t.db");
    conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
  }
  // Members are destroyed in reverse order, so dir must stay above conn: the connection goes
  // before the directory that holds t.db.
  TempDir dir;
  Connection conn;
};

// Codes a test cannot bring about on demand (a disk that turns read-only or fails under a
// running program) still say what happened.
TEST(FailureKindTest, SqliteCodesNameWhatHappened) {
  // The errno settles codes that are ambiguous alone. SQLITE_IOERR_WRITE is disk_full with ENOSPC
  // but read_only with EROFS, and SQLITE_CANTOPEN is read_only with EROFS but store_unavailable
  // with EACCES.
  struct Case {
    int code;
    int sysErrno;
    const char* kind;
  } cases[] = {
      {SQLITE_FULL, 0, "disk_full"},
      {SQLITE_IOERR_WRITE, ENOSPC, "disk_full"},
      {SQLITE_READONLY, 0, "read_only"},
      {SQLITE_READONLY_DBMOVED, 0, "read_only"},
      {SQLITE_IOERR_WRITE, EROFS, "read_only"},
      {SQLITE_CANTOPEN, EROFS, "read_only"},
      {SQLITE_IOERR_FSYNC, EIO, "io"},
      {SQLITE_BUSY, 0, "io"},
      {SQLITE_CANTOPEN, EACCES, "store_unavailable"},
      {SQLITE_CORRUPT, 0, "store_damaged"},
      {SQLITE_NOTADB, 0, "store_damaged"},
      {SQLITE_CONSTRAINT_NOTNULL, 0, "sql"},
      {SQLITE_ERROR, 0, "sql"},
      {SQLITE_AUTH, 0, "denied"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kindName(kindOfSqliteCode(c.code, c.sysErrno)), c.kind)
        << sqlite3_errstr(c.code) << " errno " << c.sysErrno;
  }
}

TEST_F(SqliteHandleTest, TransactionRollsBackUnlessCommitted) {
  {
    Transaction tx(conn);
    conn.exec("INSERT INTO t (v) VALUES ('dropped')");
  }
  EXPECT_EQ(count(conn, "t"), 0);
  // Autocommit is off inside an explicit transaction, so a nonzero value shows that leaving the
  // scope ended it.
  EXPECT_NE(sqlite3_get_autocommit(conn.get()), 0) << "the transaction was left open";

  try {
    Transaction tx(conn, Transaction::Kind::Immediate);
    conn.exec("INSERT INTO t (v) VALUES ('dropped too')");
    // By default a constraint failure undoes just its own statement, so the first row goes away
    // only because unwinding destroys tx before commit is reached.
    conn.exec("INSERT INTO t (v) VALUES (NULL)");  // throws
    tx.commit();
  } catch (const SqlError&) {
  }
  EXPECT_EQ(count(conn, "t"), 0);

  {
    Transaction tx(conn);
    conn.exec("INSERT INTO t (v) VALUES ('kept')");
    tx.commit();
  }
  EXPECT_EQ(count(conn, "t"), 1);
}

TEST_F(SqliteHandleTest, StatementReportsSqliteErrorsAndTail) {
  try {
    Statement bad(conn, "SELEC 1");
    FAIL() << "a syntax error was accepted";
  } catch (const SqlError& e) {
    EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
  }

  Statement insert(conn, "INSERT INTO t (v) VALUES (NULL)");
  try {
    insert.step();
    FAIL() << "NULL went into a NOT NULL column";
  } catch (const SqlError& e) {
    // This is the extended code; the primary SQLITE_CONSTRAINT would not say which constraint
    // failed.
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_NOTNULL);
  }

  const std::string two = "SELECT 1; SELECT 2";
  std::size_t tail = 0;
  Statement first(conn, two, &tail);
  // tail is the offset just past the first statement: "SELECT 1;" is 9 bytes, so substr(9) starts
  // at the space.
  EXPECT_EQ(two.substr(tail), " SELECT 2");

  // Text holding only a comment compiles to no statement, which gives a false handle and not an
  // exception.
  Statement empty(conn, "  -- nothing here\n", &tail);
  EXPECT_FALSE(empty);
}

TEST(ConnectionTest, OpeningADirectoryFails) {
  TempDir dir;
  EXPECT_THROW(Connection::open(dir.path()), SqlError);
  EXPECT_THROW(Connection::open(dir.path() / "missing.db", /*create=*/false), SqlError);
}

}  // namespace
}  // namespace orvani::sql
