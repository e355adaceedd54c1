// The counter's schema as an ordered list of upgrade scripts, and the runner that
// brings a database file up to the last of them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite_handle.hpp"

namespace orvani::sql {

struct Migration {
  std::int64_t version;
  std::string description;
  std::string script;  // plain SQL, statements ended by semicolons; never edited once released
};

// The versions of the local store, oldest first.
const std::vector<Migration>& counterMigrations();

// Name of the table that records applied versions, kept in the same file.
inline constexpr std::string_view kMigrationTable = "_orvani_migrations";
// The product search index and the tables of its name order; triggers on products (and
// on a request to renumber) keep them in step, nothing else may write them.
inline constexpr std::array<std::string_view, 4> kProductSearchTables = {"products_search", "products_by_name",
                                                                         "products_order", "products_order_stale"};

using Sha384 = std::array<unsigned char, 48>;
Sha384 sha384(std::string_view text);

// The versions the file records, checked against `migrations` without writing anything;
// empty when the file has no bookkeeping table. Throws SqlError (store_refused) naming
// the version when a recorded script changed, the file holds a version this list lacks,
// or a version is marked as partly applied.
std::vector<std::int64_t> checkRecordedVersions(Connection& conn, std::span<const Migration> migrations);

// Checks what the file already took (as above) and applies the rest, one transaction per
// version (script plus its bookkeeping row). A script that fails throws SqlError naming
// the version; nothing of a failed version remains.
void applyMigrations(Connection& conn, std::span<const Migration> migrations);

}  // namespace orvani::sql
