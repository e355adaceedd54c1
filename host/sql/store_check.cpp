#include "store_check.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvani::sql {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void damaged(const std::string& why) { throw SqlError(why, FailureKind::StoreDamaged, SQLITE_CORRUPT); }

[[noreturn]] void refused(const std::string& why) { throw SqlError(why, FailureKind::StoreRefused); }

void checkSize(const fs::path& file, std::uintmax_t size) {
  if (size < 100) damaged("the file is cut short (" + std::to_string(size) + " bytes, less than its header)");
  unsigned char header[100];
  std::ifstream in(file, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) {
    throw SqlError("cannot read the file's header", FailureKind::StoreUnavailable, SQLITE_CANTOPEN);
  }
  if (std::memcmp(header, "SQLite format 3", 16) != 0) refused("the file is not an SQLite database");
  std::uintmax_t pageSize = (static_cast<unsigned>(header[16]) << 8) | header[17];
  if (pageSize == 1) pageSize = 65536;
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) damaged("the file's header names no valid page size");
  if (size % pageSize != 0) {
    damaged("the file ends part-way through a page (" + std::to_string(size) + " bytes is not a whole number of " +
            std::to_string(pageSize) + "-byte pages): it was cut short");
  }
}

// Schema objects by name → type, without SQLite's own (sqlite_autoindex_…, sqlite_sequence).
std::map<std::string, std::string> objectsOf(Connection& conn) {
  std::map<std::string, std::string> out;
  Statement st(conn, "SELECT name, type FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  while (st.step()) {
    out[reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0))] =
        reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
  }
  return out;
}

// "table.column" for every column of every table, in one statement.
std::set<std::string> columnsOf(Connection& conn) {
  std::set<std::string> out;
  Statement st(conn,
               "SELECT m.name || '.' || c.name FROM sqlite_master m, pragma_table_info(m.name) c"
               " WHERE m.type = 'table'");
  while (st.step()) out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)));
  return out;
}

// Builds the recorded versions afresh in memory and looks for each object and column
// they made in the file: a version on record whose tables are gone would fail every
// statement that needs them.
void checkRecordedObjects(Connection& file, std::span<const Migration> migrations,
                          const std::vector<std::int64_t>& recorded) {
  std::vector<const Migration*> applied;
  for (const auto& m : migrations) {
    if (std::find(recorded.begin(), recorded.end(), m.version) != recorded.end()) applied.push_back(&m);
  }
  std::sort(applied.begin(), applied.end(), [](auto* a, auto* b) { return a->version < b->version; });

  Connection reference = Connection::openMemory();
  std::map<std::string, std::int64_t> madeBy;  // object name or "table.column" → version
  for (const Migration* m : applied) {
    reference.exec(m->script);
    for (const auto& [name, type] : objectsOf(reference)) madeBy.emplace(name, m->version);
    for (const auto& column : columnsOf(reference)) madeBy.emplace(column, m->version);
  }
  // What the last version left: a later one may drop what an earlier one made.
  const auto objects = objectsOf(reference);
  const auto missing = [&](const std::string& what, const std::string& name) {
    damaged(what + " of migration " + std::to_string(madeBy[name]) + " is missing");
  };
  const auto inFile = objectsOf(file);
  for (const auto& [name, type] : objects) {
    const auto it = inFile.find(name);
    if (it == inFile.end() || it->second != type) missing(type + " " + name, name);
  }
  const auto fileColumns = columnsOf(file);
  for (const auto& column : columnsOf(reference)) {
    if (!fileColumns.count(column)) missing("column " + column, column);
  }
}

void quickCheck(Connection& conn, const std::map<std::string, std::string>& objects, bool wholeFile) {
  std::vector<std::string> statements;
  if (wholeFile) {
    statements.push_back("PRAGMA quick_check");
  } else {
    for (const auto table : kOwnRecordTables) {
      if (objects.count(std::string(table))) statements.push_back("PRAGMA quick_check(\"" + std::string(table) + "\")");
    }
  }
  for (const auto& sql : statements) {
    Statement st(conn, sql);
    if (!st.step()) continue;
    const auto* first = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
    if (first == nullptr || std::strcmp(first, "ok") != 0) {
      damaged(std::string("the integrity check failed: ") + (first ? first : "no answer"));
    }
  }
}

}  // namespace

void checkStoreFile(const fs::path& file, std::span<const Migration> migrations) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return;
    throw SqlError("cannot read the file: " + ec.message(), FailureKind::StoreUnavailable, SQLITE_CANTOPEN);
  }
  if (size == 0) return;
  checkSize(file, size);

  // A write-ahead log left with frames in it means the last run did not close the store.
  const auto walSize = fs::file_size(fs::path(file.string() + "-wal"), ec);
  const bool uncleanEnd = !ec && walSize > 0;

  // A migration cut short (the store goes to WAL only once every version is in) leaves a
  // rollback journal. A read-only connection cannot play it back and would refuse the
  // store at every start; the first read of a writing one puts the last commit back.
  const auto journalSize = fs::file_size(fs::path(file.string() + "-journal"), ec);
  if (!ec && journalSize > 0) {
    Connection rollback = Connection::open(file, false);
    sqlite3_busy_timeout(rollback.get(), 5000);
    Statement st(rollback, "SELECT COUNT(*) FROM sqlite_schema");
    st.step();
  }

  Connection conn = Connection::openReadOnly(file);
  sqlite3_busy_timeout(conn.get(), 5000);
  const auto objects = objectsOf(conn);
  if (objects.empty()) return;
  if (!objects.count(std::string(kMigrationTable))) {
    refused("the file holds tables but is not a counter store (it has no record of its versions)");
  }
  const auto recorded = checkRecordedVersions(conn, migrations);
  if (recorded.empty() && objects.size() > 1) {
    refused("the file holds tables but is not a counter store (no version of it is on record)");
  }
  checkRecordedObjects(conn, migrations, recorded);
  quickCheck(conn, objects, uncleanEnd);
}

}  // namespace orvani::sql
