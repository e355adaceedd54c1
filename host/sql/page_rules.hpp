// What a statement from the page may do. Migrations run before these rules are put on a
// connection and keep full rights; the page reads and writes the shop's data, reads a
// few harmless settings, and makes temporary tables. Everything that could make the next
// start refuse the store, or quietly spoil it, is refused: changing its settings
// (journal_mode=OFF, synchronous=OFF, writable_schema=ON...), changing its schema, writing
// the migration bookkeeping or the search index, VACUUM, and reaching other files.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace orvani::sql {

class PageRules {
 public:
  // Puts the rules on `db` (an authorizer plus SQLite's defensive mode, which also keeps
  // the search index's shadow tables out of reach). `this` must outlive the connection.
  void install(sqlite3* db);

  // Why the last statement was refused, in words for the message; empty when it was not.
  const std::string& refusal() const { return refusal_; }
  void clearRefusal() { refusal_.clear(); }

  // A refusal for a statement kind no authorizer call announces; empty when allowed.
  static std::string refusalForText(std::string_view sql);

  // The statement's first word in capitals, after blanks and comments ("SELECT", "WITH").
  static std::string firstWord(std::string_view sql);

 private:
  static int authorize(void* self, int action, const char* a1, const char* a2, const char* db, const char* trigger);
  int decide(int action, const char* a1, const char* a2, const char* trigger);

  std::string refusal_;
};

}  // namespace orvani::sql
