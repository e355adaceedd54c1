// bench-sql: what the command path costs. The same statements run through the real
// orvani-sql process over pipes (JSON lines, as the interface sends them) and through
// the SQLite C API directly, side by side in one run:
//   1. 100,000 `batches` rows upserted as 50-row INSERT OR REPLACE statements;
//   2. a 1,000-row select, repeated;
//      (also through SqlService in this process, the webview host's path);
//   3. the price of the durability settings (one-row commits and 50-row upserts under
//      WAL+FULL, WAL+NORMAL and DELETE+FULL), direct only;
//   4. reading one request that carries a group of 16,000 pulled rows as one JSON text
//      (what the first sync sends, read on the host's UI thread and in the tool): the
//      general JSON parser against the fast reader both now use.
// Usage: bench-sql [--dir DIR] [--rows N] [--selects N]
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_parse.hpp"
#include "migrations.hpp"
#include "sql_service.hpp"
#include "sqlite_handle.hpp"
#include "tests/tool_process.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using orvani::sql::Connection;
using orvani::sql::Statement;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

const std::vector<std::string> kColumns = {
    "id",        "org_id",        "product_id",       "batch_no",
    "exp_date",  "qty_remaining", "sale_price_minor", "currency_code",
    "is_active", "updated_at"};
constexpr std::size_t kChunk = 50;

// One pulled catalog row, as the server would send it.
json batchRow(std::size_t i) {
  char id[64], product[64], batchNo[32], exp[16], updated[40];
  std::snprintf(id, sizeof id, "6f1c2b7e-0000-4000-8000-%012zu", i);
  std::snprintf(product, sizeof product, "0a9d3e55-0000-4000-8000-%012zu", i / 3);
  std::snprintf(batchNo, sizeof batchNo, "B-%06zu", i);
  std::snprintf(exp, sizeof exp, "20%02zu-%02zu-%02zu", 25 + i % 5, 1 + i % 12, 1 + i % 28);
  std::snprintf(updated, sizeof updated, "2024-06-%02zuT10:%02zu:%02zu.123456+00:00", 1 + i % 28,
                i % 60, (i / 60) % 60);
  return json::array({id, "5b0c8a52-1111-4222-8333-444455556666", product, batchNo, exp,
                      static_cast<std::int64_t>(i % 500),
                      static_cast<std::int64_t>(1000 + i % 9000), "PKR", 1, updated});
}

// The statement text the interface's batched upsert builds for a chunk of `n` rows.
std::string upsertText(std::size_t n) {
  std::string q = "INSERT OR REPLACE INTO batches (";
  for (std::size_t c = 0; c < kColumns.size(); ++c) q += (c ? ", " : "") + kColumns[c];
  q += ") VALUES ";
  std::size_t p = 1;
  for (std::size_t r = 0; r < n; ++r) {
    q += r ? ", (" : "(";
    for (std::size_t c = 0; c < kColumns.size(); ++c) q += (c ? ", $" : "$") + std::to_string(p++);
    q += ')';
  }
  return q;
}

struct Chunk {
  std::string query;
  json values;  // flat, row after row
};

std::vector<Chunk> makeChunks(std::size_t rows) {
  std::vector<Chunk> out;
  for (std::size_t start = 0; start < rows; start += kChunk) {
    const std::size_t n = std::min(kChunk, rows - start);
    Chunk ch{upsertText(n), json::array()};
    for (std::size_t r = 0; r < n; ++r) {
      for (auto& v : batchRow(start + r)) ch.values.push_back(std::move(v));
    }
    out.push_back(std::move(ch));
  }
  return out;
}

const char* const kSelect =
    "SELECT * FROM batches WHERE org_id = $1 AND id > $2 ORDER BY id LIMIT 1000";
// Start the page in the middle of the table, as a keyset page would.
const char* const kAfter = "6f1c2b7e-0000-4000-8000-000000000500";
const char* const kOrg = "5b0c8a52-1111-4222-8333-444455556666";

// ---- command path: the real tool over pipes -------------------------------------------

class Tool : public orvani::sql::testing::ToolProcess {
 public:
  explicit Tool(const std::filesystem::path& dataDir) : ToolProcess(ORVANI_SQL_TOOL, dataDir) {}

  json invoke(std::int64_t id, const std::string& cmd, const json& args) {
    json reply = json::parse(call(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n"));
    if (reply["ok"] != true) throw std::runtime_error("orvani-sql: " + reply.dump());
    return std::move(reply["result"]);
  }
};

// ---- direct path: the C API ----------------------------------------------------------

Connection openDirect(const std::filesystem::path& file, const char* journal, const char* sync) {
  Connection c = Connection::open(file);
  sqlite3_busy_timeout(c.get(), 5000);
  c.exec(std::string("PRAGMA journal_mode = ") + journal);
  c.exec(std::string("PRAGMA synchronous = ") + sync);
  c.exec("PRAGMA foreign_keys = ON");
  orvani::sql::applyMigrations(c, orvani::sql::counterMigrations());
  return c;
}

void bindJson(sqlite3_stmt* st, int i, const json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    sqlite3_bind_text64(st, i, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
  } else if (v.is_number_integer()) {
    sqlite3_bind_int64(st, i, v.get<std::int64_t>());
  } else {
    sqlite3_bind_null(st, i);
  }
}

void runDirect(Connection& c, const Chunk& ch) {
  Statement st(c, ch.query);
  for (std::size_t i = 0; i < ch.values.size(); ++i)
    bindJson(st.get(), static_cast<int>(i + 1), ch.values[i]);
  while (st.step()) {
  }
}

// Reads every column of every row, the least any caller does with a result.
std::size_t selectDirect(Connection& c) {
  Statement st(c, kSelect);
  sqlite3_bind_text(st.get(), 1, kOrg, -1, SQLITE_STATIC);
  sqlite3_bind_text(st.get(), 2, kAfter, -1, SQLITE_STATIC);
  std::size_t rows = 0, bytes = 0;
  const int n = sqlite3_column_count(st.get());
  while (st.step()) {
    ++rows;
    for (int col = 0; col < n; ++col) {
      if (sqlite3_column_type(st.get(), col) == SQLITE_TEXT) {
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(st.get(), col));
      } else {
        bytes += static_cast<std::size_t>(sqlite3_column_int64(st.get(), col) & 1);
      }
    }
  }
  return rows + (bytes & 0);
}

struct Args {
  std::filesystem::path dir;
  bool ownDir = false;  // made here, removed at the end
  std::size_t rows = 100000;
  int selects = 200;
};

Args parseArgs(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (i + 1 >= argc) throw std::runtime_error("missing value for " + k);
    if (k == "--dir")
      a.dir = argv[++i];
    else if (k == "--rows")
      a.rows = std::stoul(argv[++i]);
    else if (k == "--selects")
      a.selects = std::stoi(argv[++i]);
    else
      throw std::runtime_error("unknown option " + k);
  }
  if (a.dir.empty()) {
    // Disk-backed on purpose: /var/tmp, not a tmpfs, so fsync costs what it costs.
    std::string tmpl = "/var/tmp/bench-sql-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    a.dir = tmpl;
    a.ownDir = true;
  }
  return a;
}

void durabilityCost(const std::filesystem::path& dir) {
  struct Setting {
    const char* journal;
    const char* sync;
  };
  const Setting settings[] = {{"WAL", "FULL"}, {"WAL", "NORMAL"}, {"DELETE", "FULL"}};
  constexpr int kCommits = 400;
  const auto chunks = makeChunks(100 * kChunk);
  std::printf("\nDurability settings (direct C API, each statement its own commit):\n");
  std::printf("  %-12s %22s %26s\n", "setting", "1-row commit (ms each)",
              "50-row upsert (ms each)");
  for (const auto& s : settings) {
    const auto file = dir / (std::string("durability-") + s.journal + "-" + s.sync + ".db");
    Connection c = openDirect(file, s.journal, s.sync);
    Statement warm(c, "INSERT OR REPLACE INTO local_meta (key, value) VALUES ('warm', 'x')");
    warm.step();
    auto t = Clock::now();
    for (int i = 0; i < kCommits; ++i) {
      Statement st(c, "INSERT OR REPLACE INTO local_meta (key, value) VALUES ($1, $2)");
      const std::string key = "pos_seq_" + std::to_string(i % 10);
      const std::string value = std::to_string(i);
      sqlite3_bind_text(st.get(), 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st.get(), 2, value.c_str(), -1, SQLITE_TRANSIENT);
      st.step();
    }
    const double single = secondsSince(t) * 1000 / kCommits;
    t = Clock::now();
    for (const auto& ch : chunks) runDirect(c, ch);
    const double upsert = secondsSince(t) * 1000 / static_cast<double>(chunks.size());
    std::printf("  %-12s %22.3f %26.3f\n", (std::string(s.journal) + "+" + s.sync).c_str(), single,
                upsert);
  }
}

void groupMessageReading() {
  json rows = json::array();
  for (std::size_t i = 0; i < 16000; ++i) rows.push_back(batchRow(i));
  const std::string line =
      json{{"id", 1},
           {"cmd", "plugin:sql|execute"},
           {"args", {{"db", "sqlite:orvani.db"}, {"query", "INSERT ... FROM json_each($1)"},
                     {"values", json::array({rows.dump()})}}}}
          .dump();
  std::vector<double> general, fast;
  for (int round = 0; round < 15; ++round) {
    // Turn about, so neither always reads on the caches the other warmed.
    for (int k = 0; k < 2; ++k) {
      const bool first = (round + k) % 2 == 0;
      const auto t = Clock::now();
      const json read = first ? json::parse(line) : orvani::parseJson(line);
      (first ? general : fast).push_back(secondsSince(t));
      if (read["args"]["values"][0].get_ref<const std::string&>().size() < line.size() / 2)
        throw std::runtime_error("group message read short");
    }
  }
  std::printf("\nReading one request of 16,000 rows (%.1f MB), median of 15:\n",
              static_cast<double>(line.size()) / 1e6);
  std::printf("  general parser %8.2f ms   fast reader %8.2f ms   general / fast %5.2fx\n",
              median(general) * 1000, median(fast) * 1000, median(general) / median(fast));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    ::signal(SIGPIPE, SIG_IGN);
    const Args args = parseArgs(argc, argv);
    std::filesystem::create_directories(args.dir);
    const auto cmdDir = args.dir / "command";
    const auto directDir = args.dir / "direct";
    std::filesystem::remove_all(cmdDir);
    std::filesystem::remove_all(directDir);
    std::filesystem::create_directories(directDir);

    std::printf(
        "bench-sql: %zu batches rows in %zu-row upserts, %d selects of 1000 rows; data in %s\n",
        args.rows, kChunk, args.selects, args.dir.c_str());
    const auto chunks = makeChunks(args.rows);
    const json db = "sqlite:ostrevin.db";

    {
      Tool tool(cmdDir);
      std::int64_t id = 0;
      tool.invoke(++id, "plugin:sql|load", {{"db", db}});
      Connection direct = openDirect(directDir / "ostrevin.db", "WAL", "FULL");

      // Both sides run in turns, one statement each, so that load from other processes on
      // the machine falls on both alike.
      //
      // 1. Upserts. Each side sends the statements one after another, waiting for each
      // answer, like the interface's batched upsert.
      double upCmd = 0, upDirect = 0;
      for (const auto& ch : chunks) {
        auto t = Clock::now();
        tool.invoke(++id, "plugin:sql|execute",
                    {{"db", db}, {"query", ch.query}, {"values", ch.values}});
        upCmd += secondsSince(t);
        t = Clock::now();
        runDirect(direct, ch);
        upDirect += secondsSince(t);
      }
      const json count = tool.invoke(
          ++id, "plugin:sql|select",
          {{"db", db}, {"query", "SELECT COUNT(*) AS n FROM batches"}, {"values", json::array()}});
      if (count[0]["n"] != args.rows)
        throw std::runtime_error("row count mismatch: " + count.dump());

      // 2. Selects, median of each. "to the answer line" ends when the whole line has
      // arrived; "+ nlohmann parse" goes on until it is a JSON value in this C++ caller
      // (the interface parses with its engine's JSON.parse instead).
      const json selArgs = {{"db", db}, {"query", kSelect}, {"values", {kOrg, kAfter}}};
      const std::string selLine =
          json{{"id", 0}, {"cmd", "plugin:sql|select"}, {"args", selArgs}}.dump() + "\n";
      const std::string tinyLine =
          json{{"id", 0},
               {"cmd", "plugin:sql|select"},
               {"args", {{"db", db}, {"query", "SELECT 1 AS one"}, {"values", json::array()}}}}
              .dump() +
          "\n";
      for (int i = 0; i < 5; ++i) {
        tool.invoke(++id, "plugin:sql|select", selArgs);
        selectDirect(direct);
      }
      // The webview host calls the same service in its own process, without the pipe.
      orvani::sql::SqlService inProcess(directDir);
      if (!inProcess.handleText("plugin:sql|load", {{"db", db}})->ok)
        throw std::runtime_error("load");
      std::vector<double> selCmdV, selLineV, selDirectV, selServiceV, tinyV, tinyDirectV;
      std::size_t answerBytes = 0;
      // Each way is timed once per round; the order turns every round so that no way
      // always runs on caches the one before it warmed or spoiled.
      const auto timed = [](std::vector<double>& into, const auto& body) {
        const auto t = Clock::now();
        body();
        into.push_back(secondsSince(t));
      };
      const std::function<void()> ways[] = {
          [&] {
            timed(selCmdV, [&] {
              if (tool.invoke(++id, "plugin:sql|select", selArgs).size() != 1000)
                throw std::runtime_error("short select");
            });
          },
          [&] { timed(selLineV, [&] { answerBytes = tool.call(selLine).size(); }); },
          [&] {
            timed(selDirectV, [&] {
              if (selectDirect(direct) != 1000) throw std::runtime_error("short select");
            });
          },
          [&] {
            timed(selServiceV, [&] {
              if (!inProcess.handleText("plugin:sql|select", selArgs)->ok)
                throw std::runtime_error("select");
            });
          },
          // The fixed price of one command: a round trip that carries almost nothing.
          [&] { timed(tinyV, [&] { tool.call(tinyLine); }); },
          [&] {
            timed(tinyDirectV, [&] {
              Statement st(direct, "SELECT 1 AS one");
              st.step();
            });
          },
      };
      constexpr std::size_t kWays = std::size(ways);
      for (int i = 0; i < args.selects; ++i) {
        for (std::size_t k = 0; k < kWays; ++k) ways[(k + static_cast<std::size_t>(i)) % kWays]();
      }
      const double selCmd = median(selCmdV), selLineOnly = median(selLineV),
                   selDirect = median(selDirectV);
      const double tiny = median(tinyV), tinyDirect = median(tinyDirectV);
      const double selService = median(selServiceV);

      std::printf("\n%-48s %12s %12s %8s\n", "", "command", "direct", "ratio");
      std::printf("%-48s %10.3f s %10.3f s %7.2fx\n",
                  ("upsert " + std::to_string(args.rows) + " rows (50-row statements)").c_str(),
                  upCmd, upDirect, upCmd / upDirect);
      std::printf("%-48s %9.3f ms %9.3f ms %7.2fx\n",
                  "select 1000 rows, + nlohmann parse (median)", selCmd * 1000, selDirect * 1000,
                  selCmd / selDirect);
      std::printf("%-48s %9.3f ms %9.3f ms %7.2fx\n",
                  "select 1000 rows, to the answer line (median)", selLineOnly * 1000,
                  selDirect * 1000, selLineOnly / selDirect);
      std::printf("%-48s %9.3f ms %9.3f ms %7.2fx\n",
                  "select 1000 rows, in-process handleText (median)", selService * 1000,
                  selDirect * 1000, selService / selDirect);
      std::printf("%-48s %9.3f ms %9.3f ms %7.2fx\n", "SELECT 1, to the answer line (median)",
                  tiny * 1000, tinyDirect * 1000, tiny / tinyDirect);
      std::printf("(select answer line: %zu bytes; target: command <= 2x direct)\n", answerBytes);
    }

    durabilityCost(args.dir);
    groupMessageReading();
    if (args.ownDir) std::filesystem::remove_all(args.dir);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-sql: %s\n", e.what());
    return 1;
  }
}
