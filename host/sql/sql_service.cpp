#include "sql_service.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <list>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "json_text.hpp"
#include "migrations.hpp"
#include "page_rules.hpp"
#include "sqlite_handle.hpp"
#include "store_check.hpp"

namespace orvani::sql {

namespace {

using nlohmann::json;

enum class Command { Load, Execute, Select, Close };
enum class Form { Json, Text };

std::optional<Command> commandOf(std::string_view cmd) {
  if (cmd == "plugin:sql|load") return Command::Load;
  if (cmd == "plugin:sql|execute") return Command::Execute;
  if (cmd == "plugin:sql|select") return Command::Select;
  if (cmd == "plugin:sql|close") return Command::Close;
  return std::nullopt;
}

// Failures of the caller's arguments, as opposed to SQLite's own.
struct ArgError : SqlError {
  explicit ArgError(const std::string& m) : SqlError(m, SQLITE_MISUSE) {}
};

// One answer in whichever form the caller asked for.
struct Reply {
  json value;
  std::string text;
};

const char* typeName(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a text";
    case json::value_t::array:
      return "a list";
    case json::value_t::object:
      return "an object";
    default:
      return "a number";
  }
}

const std::string& textArg(const json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end()) throw ArgError(std::string("argument `") + key + "` is missing");
  if (!it->is_string()) {
    throw ArgError(std::string("argument `") + key + "` must be a text, not " + typeName(*it));
  }
  return it->get_ref<const std::string&>();
}

const json& valuesArg(const json& args) {
  static const json empty = json::array();
  const auto it = args.find("values");
  if (it == args.end() || it->is_null()) return empty;
  if (!it->is_array()) {
    throw ArgError(std::string("argument `values` must be a list, not ") + typeName(*it));
  }
  return *it;
}

void checkUrl(const std::string& db) {
  if (db != kDatabaseUrl) {
    throw ArgError("unknown database \"" + clipForMessage(db) + "\": only \"" + std::string(kDatabaseUrl) +
                   "\" is registered");
  }
}

// Settings of the connection only; nothing here writes the file.
void configure(Connection& conn) {
  // A writer in another process (a test, a repair at a terminal) waits instead of failing.
  sqlite3_busy_timeout(conn.get(), 5000);
  // With FULL every commit is synced before the statement answers, so an answered write
  // survives a crash or a power cut (in WAL mode, set once the migrations are done).
  conn.exec("PRAGMA synchronous = FULL");
  conn.exec("PRAGMA foreign_keys = ON");
  // INSERT OR REPLACE deletes the row it replaces; only with this on do that row's delete
  // triggers run, which keep the product search index exact.
  conn.exec("PRAGMA recursive_triggers = ON");
  // A 100,000-product catalog is ~15 MiB; with the default 2 MiB cache every search that
  // must look at all names reads the table from disk again.
  conn.exec("PRAGMA cache_size = -65536");
  // A catalog group dirties most pages of the batch indexes, more than the default 1,000
  // pages, so each group was copied into the file at once. At 10,000 pages (40 MiB of log)
  // a page changed by several groups is copied once: a first sync writes a sixth less.
  conn.exec("PRAGMA wal_autocheckpoint = 10000");
}

FailureKind kindOfErrno(int e) {
  if (e == EROFS) return FailureKind::ReadOnly;
  if (e == ENOSPC) return FailureKind::DiskFull;
  return FailureKind::StoreUnavailable;
}

// A load fails for the store's sake unless the disk or the system said why. On a disk
// mounted read-only SQLite says only that it cannot open the file (it cannot make the
// write-ahead log's index beside it).
FailureKind loadFailureKind(FailureKind k, const std::filesystem::path& dir) {
  switch (k) {
    case FailureKind::Sql:
    case FailureKind::InvalidArgs:
    case FailureKind::Denied:
      return FailureKind::StoreRefused;
    case FailureKind::StoreUnavailable:
    case FailureKind::Io: {
      struct statvfs fs {};
      return ::statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0 ? FailureKind::ReadOnly : k;
    }
    default:
      return k;
  }
}

// A new file's directory entry must reach the disk too, or a power cut can lose it.
void syncDirectory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Statement prepareOne(Connection& conn, std::string_view query, Rights rights) {
  if (rights == Rights::Page) {
    if (auto refusal = PageRules::refusalForText(query); !refusal.empty()) {
      throw SqlError(refusal, FailureKind::Denied, SQLITE_AUTH);
    }
  }
  std::size_t tail = 0;
  Statement st(conn, query, &tail);
  if (!st) throw ArgError("the statement text holds no statement");
  // Whatever follows the first statement may be blanks, comments or semicolons only.
  std::string_view rest = query.substr(tail);
  while (!rest.empty()) {
    std::size_t next = 0;
    bool more = false;
    try {
      Statement extra(conn, rest, &next);
      more = static_cast<bool>(extra);
    } catch (const SqlError&) {
      more = true;
    }
    if (more || next == 0) {
      throw ArgError("only one statement per command: the text holds more after the first");
    }
    rest = rest.substr(next);
  }
  return st;
}

// Placeholder name "$n" -> n, or 0 when the name is not of that form.
std::size_t placeholderNumber(const char* name) {
  if (!name || name[0] != '$' || name[1] < '1' || name[1] > '9') return 0;
  std::size_t n = 0;
  for (const char* p = name + 1; *p; ++p) {
    if (*p < '0' || *p > '9' || n > 1'000'000) return 0;
    n = n * 10 + static_cast<std::size_t>(*p - '0');
  }
  return n;
}

void bindValue(sqlite3_stmt* st, int index, const json& v, std::size_t number) {
  int rc = SQLITE_OK;
  switch (v.type()) {
    case json::value_t::null:
      rc = sqlite3_bind_null(st, index);
      break;
    case json::value_t::boolean:
      rc = sqlite3_bind_int(st, index, v.get<bool>() ? 1 : 0);
      break;
    case json::value_t::number_integer:
      rc = sqlite3_bind_int64(st, index, v.get<std::int64_t>());
      break;
    case json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw ArgError("value of $" + std::to_string(number) + " is too large for a 64-bit integer");
      }
      rc = sqlite3_bind_int64(st, index, static_cast<sqlite3_int64>(u));
      break;
    }
    case json::value_t::number_float:
      rc = sqlite3_bind_double(st, index, v.get<double>());
      break;
    case json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      // SQLite reads the text in place while the statement runs; the bindings are cleared
      // before the request that holds the argument is gone.
      rc = sqlite3_bind_text64(st, index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
      break;
    }
    default:
      throw ArgError("value of $" + std::to_string(number) + " is " + typeName(v) +
                     "; only null, numbers, texts and booleans can be bound");
  }
  if (rc != SQLITE_OK) {
    throw SqlError("binding $" + std::to_string(number) + " failed: " + sqlite3_errstr(rc), rc);
  }
}

// The number n of each placeholder "$n", by its index. Read once per prepared statement:
// SQLite finds a parameter's name by walking the list of names, so asking for every one
// of a 1,000-row insert's 10,000 names on every run cost more than the insert.
std::vector<std::size_t> placeholderNumbers(Statement& st) {
  const int count = sqlite3_bind_parameter_count(st.get());
  std::vector<std::size_t> numbers(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i) {
    const char* name = sqlite3_bind_parameter_name(st.get(), i);
    const std::size_t n = placeholderNumber(name);
    if (n == 0) {
      throw ArgError("placeholder " + std::string(name ? clipForMessage(name, 20) : "?") +
                     " is not accepted: write values as $1, $2, …");
    }
    numbers[static_cast<std::size_t>(i - 1)] = n;
  }
  return numbers;
}

void bindValues(Statement& st, const std::vector<std::size_t>& numbers, const json& values) {
  std::size_t highest = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const std::size_t n = numbers[i];
    if (n > values.size()) {
      throw ArgError("the statement uses $" + std::to_string(n) + " but " + std::to_string(values.size()) +
                     " value(s) were given");
    }
    bindValue(st.get(), static_cast<int>(i + 1), values[n - 1], n);
    if (n > highest) highest = n;
  }
  if (values.size() > highest) {
    throw ArgError(
        std::to_string(values.size()) + " value(s) were given but the statement " +
        (highest ? "uses placeholders only up to $" + std::to_string(highest) : std::string("has no placeholder")));
  }
}

// Whether a query may call one of the functions that answer about the connection's own
// last write (changes(), total_changes(), last_insert_rowid()): on the reading connection
// they would answer about no write at all. A text that only mentions one is sent to the
// writing connection too, which costs nothing but the wait.
bool asksTheWritersState(std::string_view query) {
  std::string lower(query);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("changes") != std::string::npos || lower.find("last_insert_rowid") != std::string::npos;
}

// Prepared statements by their exact text, most recently used first. The counter sends a
// few dozen texts over and over, and preparing one again can cost as much as running it.
class StatementCache {
 public:
  static constexpr std::size_t kCapacity = 64;

  struct Entry {
    std::string sql;
    Statement st;
    std::vector<std::size_t> numbers;  // placeholderNumbers(st)
  };

  // The statement for `sql`, prepared and checked on its first use. Throws as prepareOne
  // and placeholderNumbers.
  Entry& get(Connection& conn, const std::string& sql, Rights rights) {
    if (const auto it = index_.find(sql); it != index_.end()) {
      entries_.splice(entries_.begin(), entries_, it->second);
      return entries_.front();
    }
    Statement st = prepareOne(conn, sql, rights);
    std::vector<std::size_t> numbers = placeholderNumbers(st);
    entries_.push_front(Entry{sql, std::move(st), std::move(numbers)});
    index_.emplace(entries_.front().sql, entries_.begin());
    if (entries_.size() > kCapacity) {
      index_.erase(entries_.back().sql);
      entries_.pop_back();
    }
    return entries_.front();
  }

  void clear() noexcept {
    index_.clear();
    entries_.clear();
  }

 private:
  std::list<Entry> entries_;  // list nodes stay put, so the keys may view their text
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

// Puts a cached statement back as new when its use ends, however it ends: one left
// part-way would keep its read snapshot and stop checkpoints, and its text bindings point
// into the request.
class Rewind {
 public:
  explicit Rewind(sqlite3_stmt* st) : st_(st) {}
  Rewind(const Rewind&) = delete;
  Rewind& operator=(const Rewind&) = delete;
  ~Rewind() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }

 private:
  sqlite3_stmt* st_;
};

[[noreturn]] void refuseBlob(sqlite3_stmt* st, int col) {
  throw ArgError("column \"" + clipForMessage(sqlite3_column_name(st, col)) +
                 "\" holds a BLOB; only null, numbers and texts are returned");
}

std::string_view columnText(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return {p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col))};
}

// Both readers take the columns after the first step: a kept statement whose tables
// changed is prepared again inside step, and its columns may change with it.
std::string rowsAsText(Statement& stmt) {
  sqlite3_stmt* st = stmt.get();
  if (!stmt.step()) return "[]";
  const int n = sqlite3_column_count(st);
  // "{"a": / ,"b": ..." prefixes, built once per statement.
  std::vector<std::string> keys(static_cast<std::size_t>(n));
  for (int c = 0; c < n; ++c) {
    std::string& k = keys[static_cast<std::size_t>(c)];
    k = c == 0 ? "{" : ",";
    const char* name = sqlite3_column_name(st, c);
    appendJsonString(k, name ? name : "");
    k += ':';
  }
  std::string out = "[";
  bool first = true;
  do {
    if (!first) out += ',';
    first = false;
    if (n == 0) out += '{';
    for (int c = 0; c < n; ++c) {
      out += keys[static_cast<std::size_t>(c)];
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER:
          appendJsonInt(out, sqlite3_column_int64(st, c));
          break;
        case SQLITE_FLOAT:
          appendJsonDouble(out, sqlite3_column_double(st, c));
          break;
        case SQLITE_TEXT:
          appendJsonString(out, columnText(st, c));
          break;
        case SQLITE_NULL:
          out += "null";
          break;
        default:
          refuseBlob(st, c);
      }
    }
    out += '}';
  } while (stmt.step());
  out += ']';
  return out;
}

json rowsAsJson(Statement& stmt) {
  sqlite3_stmt* st = stmt.get();
  json rows = json::array();
  if (!stmt.step()) return rows;
  const int n = sqlite3_column_count(st);
  std::vector<std::string> names(static_cast<std::size_t>(n));
  for (int c = 0; c < n; ++c) {
    const char* name = sqlite3_column_name(st, c);
    names[static_cast<std::size_t>(c)] = toValidUtf8(name ? name : "");
  }
  do {
    json row = json::object();
    for (int c = 0; c < n; ++c) {
      json& cell = row[names[static_cast<std::size_t>(c)]];
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER:
          cell = sqlite3_column_int64(st, c);
          break;
        case SQLITE_FLOAT: {
          const double d = sqlite3_column_double(st, c);
          cell = std::isfinite(d) ? json(d) : json(nullptr);
          break;
        }
        case SQLITE_TEXT: {
          const std::string_view t = columnText(st, c);
          cell = isValidUtf8(t) ? std::string(t) : toValidUtf8(t);
          break;
        }
        case SQLITE_NULL:
          cell = nullptr;
          break;
        default:
          refuseBlob(st, c);
      }
    }
    rows.push_back(std::move(row));
  } while (stmt.step());
  return rows;
}

}  // namespace

struct SqlService::Impl {
  struct Database {
    std::mutex mu;    // one statement at a time on the connection
    PageRules rules;  // declared before conn: the authorizer points at it until conn closes
    Connection conn;
    StatementCache statements;  // declared after conn: finalized before it closes
    // Whether the writing connection is inside a transaction or holds temporary objects:
    // its reads may then see what the reading connection cannot, so they stay with it.
    // Set after each of its statements, before the answer goes out.
    std::atomic<bool> readsStay{false};
    std::unique_ptr<Statement> tempProbe;  // finds any temporary object on conn

    // The reading connection: plain queries only, each seeing what was committed when it
    // began, so a search or a scan need not wait behind a catalog group.
    std::mutex readMu;
    PageRules readRules;
    Connection reader;
    StatementCache readStatements;
  };

  // After each statement of the writing connection.
  static void noteWriterState(Database& d) noexcept {
    bool stay = sqlite3_get_autocommit(d.conn.get()) == 0;
    if (!stay && d.tempProbe) {
      try {
        stay = d.tempProbe->step();
      } catch (...) {
        stay = true;
      }
      d.tempProbe->reset();
    }
    d.readsStay.store(stay);
  }

  // The second connection, opened once the file carries its schema and log. Without it
  // every select runs on the writing connection, as before; nothing is lost but time.
  void openReader(Database& d, const std::filesystem::path& file) {
    try {
      d.tempProbe = std::make_unique<Statement>(d.conn, "SELECT 1 FROM temp.sqlite_master LIMIT 1");
      Connection reader = Connection::open(file, false);
      configure(reader);
      reader.exec("PRAGMA query_only = ON");
      if (rights == Rights::Page) d.readRules.install(reader.get());
      d.reader = std::move(reader);
    } catch (const SqlError& e) {
      d.tempProbe.reset();
      std::fprintf(stderr, "orvani: reads share the writing connection: %s\n", e.what());
    }
  }

  std::filesystem::path dataDir;
  Rights rights = Rights::Page;
  std::mutex lifecycleMu;  // serialises load and close
  std::mutex slotMu;       // guards `open`
  std::shared_ptr<Database> open;

  std::shared_ptr<Database> current() {
    std::lock_guard lock(slotMu);
    return open;
  }

  Reply load(const json& args, Form form) {
    const std::string& db = textArg(args, "db");
    checkUrl(db);
    Reply reply;
    if (form == Form::Json)
      reply.value = db;
    else
      appendJsonString(reply.text, db);

    std::lock_guard life(lifecycleMu);
    if (current()) return reply;

    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    if (ec) {
      throw SqlError("cannot create the data directory " + dataDir.string() + ": " + ec.message(),
                     kindOfErrno(ec.value()), SQLITE_CANTOPEN);
    }
    const auto file = dataDir / kDatabaseFile;
    auto database = std::make_shared<Database>();
    try {
      // Everything is checked before anything is written: a refused file stays as it was.
      checkStoreFile(file, counterMigrations());
      database->conn = Connection::open(file);
      configure(database->conn);
      applyMigrations(database->conn, counterMigrations());
      // A failed migration rolls back; only a store that loaded is switched to WAL.
      database->conn.exec("PRAGMA journal_mode = WAL");
    } catch (const SqlError& e) {
      // The connection closes with `database`: a file that failed its checks is not used.
      throw SqlError("loading " + db + " failed: " + e.what(), loadFailureKind(e.kind(), dataDir), e.code());
    }
    syncDirectory(dataDir);
    if (rights == Rights::Page) database->rules.install(database->conn.get());
    openReader(*database, file);
    std::lock_guard slot(slotMu);
    open = std::move(database);
    return reply;
  }

  Reply close(const json& args, Form form) {
    checkUrl(textArg(args, "db"));
    std::shared_ptr<Database> database;
    {
      std::lock_guard life(lifecycleMu);
      std::lock_guard slot(slotMu);
      database = std::move(open);
      open.reset();
    }
    if (database) {
      {
        std::lock_guard lock(database->readMu);
        database->readStatements.clear();
        database->reader.close();
      }
      std::lock_guard lock(database->mu);  // let a running statement finish
      database->statements.clear();
      database->tempProbe.reset();
      database->conn.close();
    }
    Reply reply;
    if (form == Form::Text) reply.text = "null";
    return reply;
  }

  template <class Run>
  Reply withStatement(const json& args, Run run) {
    checkUrl(textArg(args, "db"));
    const std::string& query = textArg(args, "query");
    const json& values = valuesArg(args);
    const auto database = current();
    std::unique_lock<std::mutex> lock;
    if (database) lock = std::unique_lock(database->mu);
    if (!database || !database->conn) {
      throw ArgError("database " + std::string(kDatabaseUrl) + " is not loaded: send plugin:sql|load first");
    }
    database->rules.clearRefusal();
    struct Note {
      Database& d;
      ~Note() { noteWriterState(d); }
    } note{*database};
    try {
      auto& entry = database->statements.get(database->conn, query, rights);
      Statement& st = entry.st;
      const Rewind rewind(st.get());
      bindValues(st, entry.numbers, values);
      return run(database->conn, st);
    } catch (const SqlError& e) {
      // SQLite says only "not authorized"; the rules know which rule it was.
      if (e.kind() == FailureKind::Denied && !database->rules.refusal().empty()) {
        throw SqlError(database->rules.refusal(), FailureKind::Denied, e.code());
      }
      throw;
    }
  }

  Reply execute(const json& args, Form form) {
    return withStatement(args, [form](Connection& conn, Statement& st) {
      sqlite3* db = conn.get();
      const auto before = sqlite3_total_changes64(db);
      while (st.step()) {
      }
      // sqlite3_changes keeps the count of the last write; a statement that wrote
      // nothing (DDL, a select) must not report it again.
      const sqlite3_int64 changed = sqlite3_total_changes64(db) != before ? sqlite3_changes64(db) : 0;
      const sqlite3_int64 lastId = sqlite3_last_insert_rowid(db);
      Reply reply;
      if (form == Form::Json) {
        reply.value = json::array({changed, lastId});
      } else {
        reply.text = "[";
        appendJsonInt(reply.text, changed);
        reply.text += ',';
        appendJsonInt(reply.text, lastId);
        reply.text += ']';
      }
      return reply;
    });
  }

  Reply select(const json& args, Form form) {
    return withStatement(args, [form](Connection&, Statement& st) {
      Reply reply;
      if (form == Form::Json)
        reply.value = rowsAsJson(st);
      else
        reply.text = rowsAsText(st);
      return reply;
    });
  }

  Reply run(Command c, const json& args, Form form) {
    if (!args.is_object()) throw ArgError(std::string("arguments must be an object, not ") + typeName(args));
    switch (c) {
      case Command::Load:
        return load(args, form);
      case Command::Execute:
        return execute(args, form);
      case Command::Select:
        return select(args, form);
      case Command::Close:
        return close(args, form);
    }
    throw ArgError("unknown command");
  }

  std::optional<TextOutcome> read(const json& args) {
    const std::shared_ptr<Database> database = current();
    if (!database || database->readsStay.load()) return std::nullopt;
    std::lock_guard lock(database->readMu);
    if (!database->reader) return std::nullopt;
    try {
      checkUrl(textArg(args, "db"));
      const std::string& query = textArg(args, "query");
      const json& values = valuesArg(args);
      // A plain query only: BEGIN, EXPLAIN and PRAGMA count as reads to SQLite too.
      const std::string word = PageRules::firstWord(query);
      if (word != "SELECT" && word != "WITH" && word != "VALUES") return std::nullopt;
      if (asksTheWritersState(query)) return std::nullopt;
      database->readRules.clearRefusal();
      auto& entry = database->readStatements.get(database->reader, query, rights);
      Statement& st = entry.st;
      if (!sqlite3_stmt_readonly(st.get())) return std::nullopt;
      const Rewind rewind(st.get());
      bindValues(st, entry.numbers, values);
      try {
        return TextOutcome{true, rowsAsText(st), {}};
      } catch (const SqlError& e) {
        return TextOutcome{false, {}, toValidUtf8(e.what()), e.kind()};
      }
    } catch (const std::bad_alloc&) {
      return TextOutcome{false, {}, "out of memory", FailureKind::Internal};
    } catch (...) {
      // Arguments, a refusal or a name only the writing connection knows: it answers.
      return std::nullopt;
    }
  }

  // Never throws: every failure becomes a text and a kind.
  template <class Out>
  Out answer(Command c, const json& args, Form form) {
    try {
      Reply r = run(c, args, form);
      if constexpr (std::is_same_v<Out, Outcome>)
        return Outcome{true, std::move(r.value), {}};
      else
        return TextOutcome{true, std::move(r.text), {}};
    } catch (const SqlError& e) {
      return Out{false, {}, toValidUtf8(e.what()), e.kind()};
    } catch (const std::bad_alloc&) {
      return Out{false, {}, "out of memory", FailureKind::Internal};
    } catch (const std::exception& e) {
      return Out{false, {}, toValidUtf8(e.what()), FailureKind::Internal};
    } catch (...) {
      return Out{false, {}, "unexpected failure", FailureKind::Internal};
    }
  }
};

SqlService::SqlService(std::filesystem::path dataDir, Rights rights) : impl_(std::make_unique<Impl>()) {
  impl_->dataDir = std::move(dataDir);
  impl_->rights = rights;
}

SqlService::~SqlService() = default;

std::optional<Outcome> SqlService::handle(std::string_view cmd, const nlohmann::json& args) {
  const auto c = commandOf(cmd);
  if (!c) return std::nullopt;
  return impl_->answer<Outcome>(*c, args, Form::Json);
}

std::optional<TextOutcome> SqlService::handleText(std::string_view cmd, const nlohmann::json& args) {
  const auto c = commandOf(cmd);
  if (!c) return std::nullopt;
  return impl_->answer<TextOutcome>(*c, args, Form::Text);
}

std::optional<TextOutcome> SqlService::readText(const nlohmann::json& args) {
  if (!args.is_object()) return std::nullopt;
  try {
    return impl_->read(args);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace orvani::sql
