// The host's SQL access layer: the four plugin:sql commands over the one registered
// database, "sqlite:ostrevin.db", with its migrations applied on first load.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/failure.hpp"

namespace orvani::sql {

struct Outcome {
  bool ok;
  nlohmann::json value;                      // valid when ok
  std::string error;                         // failure text otherwise
  FailureKind kind = FailureKind::Internal;  // of a failure
};

// The same answer with the result already as JSON text. Rows keep their column order
// here (nlohmann::json objects sort their keys), and large results skip one copy, so a
// dispatcher that forwards text should prefer handleText.
struct TextOutcome {
  bool ok;
  std::string json;                          // result as JSON text, when ok
  std::string error;                         // failure text otherwise
  FailureKind kind = FailureKind::Internal;  // of a failure
};

// Who sends the statements. The page may read and write the shop's data but not change
// the store's settings, schema or bookkeeping (page_rules.hpp); full rights are for
// tests that plant faults and for repairs at a terminal, never for the page.
enum class Rights { Page, Full };

// The only database address the layer answers to.
inline constexpr std::string_view kDatabaseUrl = "sqlite:ostrevin.db";
inline constexpr std::string_view kDatabaseFile = "ostrevin.db";

class SqlService {
 public:
  // Directory for "sqlite:ostrevin.db" -> dataDir/"ostrevin.db"; created (with parents)
  // on the first load, not before.
  explicit SqlService(std::filesystem::path dataDir, Rights rights = Rights::Page);
  ~SqlService();
  SqlService(const SqlService&) = delete;
  SqlService& operator=(const SqlService&) = delete;

  // Handles "plugin:sql|load", "plugin:sql|execute", "plugin:sql|select",
  // "plugin:sql|close". std::nullopt when `cmd` is none of them. Never throws.
  // Thread-safe: statements on one database run one at a time.
  std::optional<Outcome> handle(std::string_view cmd, const nlohmann::json& args);
  std::optional<TextOutcome> handleText(std::string_view cmd, const nlohmann::json& args);

  // The arguments of a "plugin:sql|select" that only reads, answered on a second
  // connection, so that it need not wait behind a write (a group of catalog rows, the
  // catalog's ordering). It reads what was committed when it began. std::nullopt when the
  // select belongs to handleText instead: it may write, is not a plain query or may ask
  // about the writing connection's last write (changes(), last_insert_rowid()), the store
  // is not loaded, the writing connection holds a transaction or temporary objects the
  // reading one cannot see, or the reading connection cannot prepare or bind it (the
  // writing one then answers, with its own error if any). Never throws; one reading
  // thread at a time.
  std::optional<TextOutcome> readText(const nlohmann::json& args);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvani::sql
