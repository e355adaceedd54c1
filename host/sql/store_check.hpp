// The checks a store file passes before the layer uses it. They read through a read-only
// connection, so a file they refuse stays byte for byte as it was: no journal mode is
// switched and no migration is tried on a file that is not a sound counter store.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string_view>

#include "migrations.hpp"

namespace orvani::sql {

// The tables only this counter holds (the rest is pulled from the server again): their
// b-trees are integrity-checked at every load. The whole file is checked only after a
// run that did not end cleanly, because on a 100,000-product catalog that takes a fifth
// of a second with the file in memory and a second from a cold disk.
inline constexpr std::array<std::string_view, 5> kOwnRecordTables = {"bills", "bill_lines", "local_meta", "sync_meta",
                                                                     kMigrationTable};

// Throws SqlError when the file at `file` must not be used:
//  - store_damaged: shorter than a header, a size that is not a whole number of pages,
//    an object or column of a recorded version missing, a failed integrity check;
//  - store_refused: not an SQLite file, tables without the counter's bookkeeping, or
//    bookkeeping this build refuses (see checkRecordedVersions).
// A missing or empty file passes: it becomes a new store.
void checkStoreFile(const std::filesystem::path& file, std::span<const Migration> migrations);

}  // namespace orvani::sql
