/*
 * Decides what a statement from the page may do, through two gates that a caller needs together.
 * SQLite runs the callback set by install while it compiles a statement, and decide answers each
 * action it reports with allow or deny. refusalForText works on the SQL text instead and hands its
 * reason straight back. A denial from decide leaves its reason in refusal_, which stays there
 * until it is cleared or replaced, so clear it before each statement or an old reason reads as a
 * new one.
 */
#include "page_rules.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "json_text.hpp"
#include "migrations.hpp"

namespace orvani::sql {

namespace {

// Reads whatever their argument: it names a table or index, or a count of errors.
constexpr std::array<std::string_view, 17> kReadPragmas = {
    "table_info",       "table_xinfo",       "table_list",     "index_list",      "index_info",   "index_xinfo",
    "foreign_key_list", "foreign_key_check", "quick_check",    "integrity_check", "data_version", "freelist_count",
    "page_count",       "compile_options",   "collation_list", "function_list",   "pragma_list"};
// Settings the page may read but not set: allowed only without a value.
constexpr std::array<std::string_view, 15> kReadableSettings = {
    "journal_mode", "synchronous",    "busy_timeout", "foreign_keys",   "recursive_triggers",
    "cache_size",   "page_size",      "user_version", "application_id", "encoding",
    "auto_vacuum",  "schema_version", "query_only",   "secure_delete",  "max_page_count"};

// Only `name` is lowered, so entries in the lists must be lowercase to match: "Journal_Mode" finds
// "journal_mode". A null name matches nothing.
bool among(const auto& list, const char* name) {
  if (name == nullptr) return false;
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(list.begin(), list.end(), lower) != list.end();
}

// Null means the action is no schema change. Temporary tables, views, indexes and triggers have
// action codes of their own, which are left out here and so are allowed.
const char* schemaChange(int action) {
  switch (action) {
    case SQLITE_CREATE_INDEX:
      return "CREATE INDEX";
    case SQLITE_CREATE_TABLE:
      return "CREATE TABLE";
    case SQLITE_CREATE_TRIGGER:
      return "CREATE TRIGGER";
    case SQLITE_CREATE_VIEW:
      return "CREATE VIEW";
    case SQLITE_CREATE_VTABLE:
      return "CREATE VIRTUAL TABLE";
    case SQLITE_DROP_INDEX:
      return "DROP INDEX";
    case SQLITE_DROP_TABLE:
      return "DROP TABLE";
    case SQLITE_DROP_TRIGGER:
      return "DROP TRIGGER";
    case SQLITE_DROP_VIEW:
      return "DROP VIEW";
    case SQLITE_DROP_VTABLE:
      return "DROP VIRTUAL TABLE";
    case SQLITE_ALTER_TABLE:
      return "ALTER TABLE";
    case SQLITE_REINDEX:
      return "REINDEX";
    case SQLITE_ANALYZE:
      return "ANALYZE";
    default:
      return nullptr;
  }
}

}  // namespace

// SQLite keeps `this` as a bare pointer and passes it back on each callback, so the object must
// not move either.
void PageRules::install(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_set_authorizer(db, &PageRules::authorize, this);
}

// The database name is dropped, so a temporary table that shares a protected table's name is
// guarded like the real one.
int PageRules::authorize(void* self, int action, const char* a1, const char* a2, const char*, const char* trigger) {
  return static_cast<PageRules*>(self)->decide(action, a1, a2, trigger);
}

int PageRules::decide(int action, const char* a1, const char* a2, const char* trigger) {
  // SQLITE_DENY makes the whole statement fail to compile, so none of it runs.
  const auto refuse = [this](std::string why) {
    refusal_ = "refused: " + std::move(why);
    return SQLITE_DENY;
  };
  const std::string name = a1 ? clipForMessage(a1, 60) : std::string();
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return refuse("statements may not reach other files");
    case SQLITE_PRAGMA:
      if (among(kReadPragmas, a1) || (a2 == nullptr && among(kReadableSettings, a1))) return SQLITE_OK;
      return refuse("the page may not change the store's settings (PRAGMA " + name + ")");
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      if (a1 != nullptr && kMigrationTable == a1) {
        return refuse("the page may not write to " + std::string(kMigrationTable));
      }
      // The index's own triggers keep it in step with products; nothing else writes it.
      if (a1 != nullptr && trigger == nullptr &&
          std::find(kProductSearchTables.begin(), kProductSearchTables.end(), a1) != kProductSearchTables.end()) {
        // Reached only for a write made directly by the statement. An insert into products_reorder
        // passes, and its trigger's writes to these tables arrive with the trigger's name.
        return refuse("the page may not write to " + std::string(a1) + "; it follows products by itself");
      }
      return SQLITE_OK;
    default:
      if (const char* change = schemaChange(action)) {
        return refuse("the page may not change the store's schema (" + std::string(change) +
                      (name.empty() ? "" : " " + name) + ")");
      }
      return SQLITE_OK;
  }
}

std::string PageRules::firstWord(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size()) {
    if (std::isspace(static_cast<unsigned char>(sql[i]))) {
      ++i;
    } else if (sql.compare(i, 2, "--") == 0) {
      const auto nl = sql.find('\n', i);
      i = nl == std::string_view::npos ? sql.size() : nl + 1;
    } else if (sql.compare(i, 2, "/*") == 0) {
      const auto end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  std::string word;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i]))) {
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
  }
  return word;
}

std::string PageRules::refusalForText(std::string_view sql) {
  // VACUUM passes no authorizer check, and it may renumber the rows the search index
  // points at.
  if (firstWord(sql) == "VACUUM") return "refused: the page may not VACUUM the store";
  return {};
}

}  // namespace orvani::sql
