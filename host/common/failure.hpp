// The kinds of failure the host answers with, beside the message. This is the one list:
// the dispatcher, the SQL layer and the orvani-sql tool use it, and ui/host/index.ts
// mirrors the names. The page decides on the kind, never on the wording of the message.
//
//   invalid_args       the message or its arguments are wrong (a caller's mistake)
//   not_found          no command of that name
//   denied             the sender may not call the command, or the store refuses this
//                      statement from the page
//   sql                SQLite refused the statement on its own terms (syntax, constraint,
//                      missing table, a trigger's RAISE)
//   io                 the disk or the system failed (a read or write error, a lock held
//                      past waiting, a print or session-storage failure)
//   disk_full          the disk (or the store's size limit) is full
//   read_only          the disk or the file takes no writes
//   store_unavailable  the store's file or folder cannot be opened or created
//   store_refused      the file is not a counter store this build may use (another
//                      program's file, made by a newer build, a changed or half-applied
//                      version, a version that failed to apply)
//   store_damaged      the store's file is damaged (cut short, tables of its versions
//                      missing, failed integrity check)
//   internal           anything unexpected; the host logs it
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvani {

enum class FailureKind {
  InvalidArgs,
  NotFound,
  Denied,
  Sql,
  Io,
  DiskFull,
  ReadOnly,
  StoreUnavailable,
  StoreRefused,
  StoreDamaged,
  Internal,
};

constexpr std::string_view kindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::InvalidArgs:
      return "invalid_args";
    case FailureKind::NotFound:
      return "not_found";
    case FailureKind::Denied:
      return "denied";
    case FailureKind::Sql:
      return "sql";
    case FailureKind::Io:
      return "io";
    case FailureKind::DiskFull:
      return "disk_full";
    case FailureKind::ReadOnly:
      return "read_only";
    case FailureKind::StoreUnavailable:
      return "store_unavailable";
    case FailureKind::StoreRefused:
      return "store_refused";
    case FailureKind::StoreDamaged:
      return "store_damaged";
    case FailureKind::Internal:
      break;
  }
  return "internal";
}

// How a failure crosses the page channel: {"kind":"…","message":"…"}. Bytes that are
// not UTF-8 become U+FFFD rather than losing the whole answer.
inline std::string failureText(FailureKind kind, std::string_view message) {
  const nlohmann::json j = {{"kind", kindName(kind)}, {"message", message}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvani
