/*
 * Gives SQLite connections, statements and transactions scoped ownership, and turns failed opens,
 * prepares, steps and execs into SqlError exceptions. A statement or transaction borrows the
 * handle of a Connection, so that connection must stay open while they work. Result codes and the
 * system errno are sorted into a FailureKind, which lets callers tell a full disk from a bad
 * statement.
 */
#include "sqlite_handle.hpp"

#include <cerrno>
#include <limits>
#include <utility>

namespace orvani::sql {

namespace {

[[noreturn]] void fail(sqlite3* db, int rc) {
  // The message and errno belong to the connection's latest failure, so no other call on db may
  // come in between.
  throw SqlError(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc, db ? sqlite3_system_errno(db) : 0);
}

Connection openWith(const char* name, int flags) {
  sqlite3* db = nullptr;
  // The service serialises each connection itself, so SQLite's own mutex is not needed.
  const int rc = sqlite3_open_v2(name, &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn = Connection::adopt(db);  // owns db even when opening failed
  if (rc != SQLITE_OK) fail(db, rc);
  sqlite3_extended_result_codes(db, 1);
  return conn;
}

}  // namespace

FailureKind kindOfSqliteCode(int code, int sysErrno) noexcept {
  // Extended codes keep the primary code in the low byte: SQLITE_IOERR_WRITE is 778, and 778 &
  // 0xff gives 10, SQLITE_IOERR.
  switch (code & 0xff) {
    case SQLITE_FULL:
      return FailureKind::DiskFull;
    case SQLITE_READONLY:
      return FailureKind::ReadOnly;
    case SQLITE_CANTOPEN:
      return sysErrno == EROFS ? FailureKind::ReadOnly : FailureKind::StoreUnavailable;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return FailureKind::StoreDamaged;
    case SQLITE_IOERR:
      if (sysErrno == ENOSPC) return FailureKind::DiskFull;
      if (sysErrno == EROFS) return FailureKind::ReadOnly;
      return FailureKind::Io;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
      return FailureKind::Io;
    case SQLITE_AUTH:
      return FailureKind::Denied;
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
    case SQLITE_TOOBIG:
      return FailureKind::InvalidArgs;
    case SQLITE_NOMEM:
    case SQLITE_INTERNAL:
      return FailureKind::Internal;
    default:
      return FailureKind::Sql;
  }
}

Connection Connection::open(const std::filesystem::path& file, bool create) {
  int flags = SQLITE_OPEN_READWRITE;
  // Without this flag a missing file fails with SQLITE_CANTOPEN instead of becoming a new empty
  // database.
  if (create) flags |= SQLITE_OPEN_CREATE;
  return openWith(file.string().c_str(), flags);
}

Connection Connection::openReadOnly(const std::filesystem::path& file) {
  return openWith(file.string().c_str(), SQLITE_OPEN_READONLY);
}

Connection Connection::openMemory() {
  return openWith(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  // close_v2 defers the real close until every statement is finalised, so a stray
  // statement can never keep the handle half-open.
  if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

void Connection::exec(const std::string& sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw SqlError(message, rc, sqlite3_system_errno(db_));
  }
}

std::string Connection::errorMessage() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }

// Text with only blanks or comments prepares without error and leaves stmt_ null. The tail is a
// byte offset: "SELECT 1; SELECT 2" gives 9, just past the semicolon.
Statement::Statement(Connection& conn, std::string_view sql, std::size_t* tail) : db_(conn.get()) {
  // The length is passed as an int; a negative one would make SQLite read on to a terminator that
  // a string_view need not have.
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw SqlError("statement text is too long", SQLITE_TOOBIG);
  }
  const char* end = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, &end);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(std::exchange(stmt_, nullptr));
    fail(db_, rc);
  }
  if (tail) *tail = end ? static_cast<std::size_t>(end - sql.data()) : sql.size();
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// Stop at the first false: stepping a finished statement again restarts it.
bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc);
}

void Statement::reset() noexcept { sqlite3_reset(stmt_); }

Transaction::Transaction(Connection& conn, Kind kind) : conn_(conn) {
  conn_.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  // SQLite may already have rolled back by itself, for instance on a full disk; autocommit is then
  // on again and nothing is left to undo.
  if (open_ && sqlite3_get_autocommit(conn_.get()) == 0) {
    sqlite3_exec(conn_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Transaction::commit() {
  conn_.exec("COMMIT");
  // Reached only when COMMIT succeeded; if it throws, open_ stays true and the destructor rolls
  // back.
  open_ = false;
}

}  // namespace orvani::sql
