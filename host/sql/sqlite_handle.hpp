// RAII owners for the three SQLite handles the access layer uses: a connection, a
// prepared statement and a transaction. Failures throw SqlError carrying SQLite's text
// and the kind of failure; the service turns them into failure values at its boundary.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/failure.hpp"

namespace orvani::sql {

// What a SQLite result code (extended or primary) means for the caller; `sysErrno` is the
// operating system's error behind an I/O failure, when known.
FailureKind kindOfSqliteCode(int code, int sysErrno = 0) noexcept;

class SqlError : public std::runtime_error {
 public:
  explicit SqlError(const std::string& message, int code = SQLITE_ERROR, int sysErrno = 0)
      : std::runtime_error(message), code_(code), kind_(kindOfSqliteCode(code, sysErrno)) {}
  SqlError(const std::string& message, FailureKind kind, int code = SQLITE_ERROR)
      : std::runtime_error(message), code_(code), kind_(kind) {}
  int code() const noexcept { return code_; }
  FailureKind kind() const noexcept { return kind_; }

 private:
  int code_;
  FailureKind kind_;
};

class Connection {
 public:
  Connection() = default;
  // Opens (creating when `create`) the file read-write. Throws SqlError.
  static Connection open(const std::filesystem::path& file, bool create = true);
  // Opens an existing file for reading only: nothing done through it changes the file.
  static Connection openReadOnly(const std::filesystem::path& file);
  // A private database in memory.
  static Connection openMemory();
  // Takes over a handle sqlite3_open_v2 gave, also one whose opening failed.
  static Connection adopt(sqlite3* db) noexcept { return Connection(db); }

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* get() const noexcept { return db_; }
  explicit operator bool() const noexcept { return db_ != nullptr; }
  void close() noexcept;

  // Runs every statement of `sql` (no values). Throws SqlError with SQLite's message.
  void exec(const std::string& sql);
  std::string errorMessage() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  // Prepares the first statement of `sql`; `tail` (when given) receives the offset of
  // the text that follows it. A text with no statement at all yields an empty Statement.
  Statement(Connection& conn, std::string_view sql, std::size_t* tail = nullptr);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  sqlite3_stmt* get() const noexcept { return stmt_; }
  explicit operator bool() const noexcept { return stmt_ != nullptr; }

  // true: a row is ready; false: done. Throws SqlError on failure.
  bool step();
  void reset() noexcept;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Transaction {
 public:
  enum class Kind { Deferred, Immediate };
  explicit Transaction(Connection& conn, Kind kind = Kind::Deferred);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back unless commit() succeeded.
  ~Transaction();
  void commit();

 private:
  Connection& conn_;
  bool open_ = true;
};

}  // namespace orvani::sql
