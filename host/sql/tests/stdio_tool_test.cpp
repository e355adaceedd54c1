// Drives the real build/host/orvani-sql over pipes, as the Node tests and the benchmark do.
#include <gtest/gtest.h>

#include <chrono>

#include "test_support.hpp"
#include "tool_process.hpp"

namespace orvani::sql {
namespace {

using namespace orvani::sql::testing;

// Answers parsed as JSON, for tests that read fields.
class Tool : public ToolProcess {
 public:
  explicit Tool(const std::filesystem::path& dataDir) : ToolProcess(ORVANI_SQL_TOOL, dataDir) {}
  // A compact dump escapes newlines inside strings, so the one appended here is the only one and
  // the request stays a single line.
  json ask(const json& request) { return json::parse(call(request.dump() + "\n")); }
};

// The id is taken as json so that numbers and strings keep their type and can be compared with the
// echoed id.
json request(json id, const std::string& cmd, json args) {
  return {{"id", std::move(id)}, {"cmd", cmd}, {"args", std::move(args)}};
}

// The steps share one process and build on each other: the select reads back the row that the
// execute before it stored, and the failed insert must not stop the close from being answered.
TEST(StdioToolTest, AnswersTheFourCommandsEchoingIds) {
  TempDir dir;
  Tool tool(dir.path());
  EXPECT_EQ(tool.ask(request(1, "plugin:sql|load", {{"db", kDb}})),
            json::parse(R"({"id":1,"ok":true,"result":"sqlite:ostrevin.db"})"));
  EXPECT_EQ(tool.ask(request("w-1", "plugin:sql|execute",
                             {{"db", kDb},
                              {"query", "INSERT INTO local_meta (key, value) VALUES ($1, $2)"},
                              {"values", {"thermal_width", "58"}}})),
            json::parse(R"({"id":"w-1","ok":true,"result":[1,1]})"));
  // Sent by hand because ask ends its lines with a bare newline; this one ends in CRLF. The answer
  // is compared as text, so member order, spacing and the form of 2.5 count too.
  tool.send(
      R"({"id":2.5,"cmd":"plugin:sql|select","args":{"db":"sqlite:ostrevin.db","query":"SELECT key, value FROM local_meta","values":[]}})"
      "\r\n");
  EXPECT_EQ(tool.readLine(), R"({"id":2.5,"ok":true,"result":[{"key":"thermal_width","value":"58"}]})");
  EXPECT_EQ(tool.ask(request(-3, "plugin:sql|execute", {{"db", kDb}, {"query", "INSERT INTO nope VALUES (1)"}})),
            json::parse(R"({"id":-3,"ok":false,"error":"no such table: nope","kind":"sql"})"));
  EXPECT_EQ(tool.ask(request(4, "plugin:sql|close", {{"db", kDb}})),
            json::parse(R"({"id":4,"ok":true,"result":null})"));
  EXPECT_EQ(tool.exitStatus(), 0);
}

TEST(StdioToolTest, BadInputIsAnsweredAndTheToolCarriesOn) {
  // One bad line, the id its answer must carry, and a piece of the expected error text. Rows that
  // leave kind out expect invalid_args.
  struct Case {
    std::string line;
    json id;
    const char* expected;
    const char* kind = "invalid_args";
  };
  // A bare member without braces, to be spliced into the args of the rows below.
  const std::string db = R"("db":"sqlite:ostrevin.db")";
  // Only a top-level id counts. The row holding ids 3, 4 and -2.5 expects -2.5, since the first
  // two are nested in args, and the row whose sole id is nested expects null. An id that is itself
  // broken, such as a lone surrogate, also gives null. The explicit length 17 keeps the NUL byte
  // inside the string, where a plain literal would end at it. The last row nests 100,000 arrays,
  // so the tool has to get through deep nesting and still report id 15.
  const Case cases[] = {
      {"not json at all", nullptr, "malformed JSON request"},
      // Whenever the id itself can be read, the answer names it.
      {"{\"id\":1,", 1, "malformed JSON request"},
      {"{\"id\":1,\"cmd\":\"plugin:sql|load\",\"args\":{\"db\":\"\xff\xfe\"}}", 1, "malformed JSON"},
      {std::string("{\"id\":1,\0\"cmd\":1}", 17), 1, "malformed JSON"},
      {R"({"id":"r-7","cmd":"plugin:sql|select","args":{"db":"\ud800"}})", "r-7", "malformed JSON"},
      {R"({"cmd":"plugin:sql|select","args":{"db":"\ud800","id":3,"q":["\"",{"id":4}]},"id":-2.5})", -2.5,
       "malformed JSON"},
      {R"({"args":{"id":3},"cmd":"\udc00"})", nullptr, "malformed JSON"},
      {R"({"id":"\ud800","cmd":"plugin:sql|load"})", nullptr, "malformed JSON"},
      {R"({"id":[1],"cmd":"\ud800"})", nullptr, "malformed JSON"},
      {"{\"id\":1e400,\"cmd\":\"plugin:sql|load\"}", nullptr, "number out of range"},
      {"[1,2,3]", nullptr, "must be a JSON object"},
      {"{\"cmd\":\"plugin:sql|load\",\"args\":{" + db + "}}", nullptr, "needs an `id`"},
      {"{\"id\":{\"a\":1},\"cmd\":\"plugin:sql|load\"}", nullptr, "needs an `id`"},
      {"{\"id\":true,\"cmd\":\"plugin:sql|load\"}", nullptr, "needs an `id`"},
      {"{\"id\":7,\"cmd\":5}", 7, "needs a `cmd`"},
      {"{\"id\":8,\"cmd\":\"plugin:sql|drop_everything\",\"args\":{}}", 8,
       "unknown command \"plugin:sql|drop_everything\"", "not_found"},
      {"{\"id\":9,\"cmd\":\"plugin:sql|select\",\"args\":[\"sqlite:ostrevin.db\"]}", 9, "`args` must be an object"},
      {"{\"id\":10,\"cmd\":\"plugin:sql|select\",\"args\":{" + db + ",\"query\":7}}", 10, "`query` must be a text"},
      {"{\"id\":11,\"cmd\":\"plugin:sql|select\",\"args\":{" + db + ",\"query\":\"SELECT $1\",\"values\":{\"a\":1}}}",
       11, "`values` must be a list"},
      {"{\"id\":12,\"cmd\":\"plugin:sql|select\",\"args\":{" + db + ",\"query\":\"SELECT $1\",\"values\":[[[[1]]]]}}",
       12, "value of $1 is a list"},
      {"{\"id\":13,\"cmd\":\"plugin:sql|load\",\"args\":{\"db\":\"sqlite:/etc/passwd\"}}", 13, "unknown database"},
      {"{\"id\":14,\"cmd\":\"plugin:sql|select\",\"args\":{" + db + ",\"query\":\"SELECT 1; DROP TABLE bills\"}}", 14,
       "only one statement per command"},
      {"{\"id\":16,\"cmd\":\"plugin:sql|execute\",\"args\":{" + db + ",\"query\":\"DROP TABLE bills\"}}", 16,
       "refused: the page may not change the store's schema", "denied"},
      {"{\"id\":15,\"cmd\":\"plugin:sql|select\",\"args\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       15, "`args` must be an object"},
  };
  TempDir dir;
  Tool tool(dir.path());
  // The probe select after each case needs a loaded database; without this it would be answered
  // with an error.
  tool.ask(request(0, "plugin:sql|load", {{"db", kDb}}));
  // Incremented before use, so probes run from 1001 and cannot be confused with the case ids,
  // which stay below 17.
  int probe = 1000;
  for (const auto& c : cases) {
    // Shortened because the deeply nested line is over 200,000 characters long.
    SCOPED_TRACE(c.line.substr(0, 120));
    // Sent raw, since many of these lines are not valid JSON and could not be built through
    // request.
    tool.send(c.line + "\n");
    const json answer = json::parse(tool.readLine());
    EXPECT_EQ(answer["id"], c.id);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_NE(answer["error"].get<std::string>().find(c.expected), std::string::npos) << answer.dump();
    EXPECT_EQ(answer["kind"], c.kind);
    // Still answering, and still the same database.
    const json ok =
        tool.ask(request(++probe, "plugin:sql|select", {{"db", kDb}, {"query", "SELECT COUNT(*) AS n FROM bills"}}));
    // A count of 0, and not a missing table error, also shows that the DROP TABLE cases left bills
    // in place.
    EXPECT_EQ(ok, (json{{"id", probe}, {"ok", true}, {"result", json::parse(R"([{"n":0}])")}}));
  }
}

// Tests that plant faults and repairs at a terminal get the rights migrations have; the
// tool speaks for the page otherwise.
TEST(StdioToolTest, OnlyMaintenanceMayChangeTheSchema) {
  TempDir dir;
  const json plant = request(2, "plugin:sql|execute",
                             {{"db", kDb}, {"query", "CREATE TRIGGER t BEFORE INSERT ON bills BEGIN SELECT 1; END"}});
  {
    // The scope ends the first tool before the second one starts: the destructor kills and reaps
    // the child, so the two never have the directory open together.
    Tool page(dir.path());
    page.ask(request(1, "plugin:sql|load", {{"db", kDb}}));
    EXPECT_EQ(page.ask(plant)["kind"], "denied");
  }
  // Tool's constructor takes no option, so the base class is used and the answers are parsed here.
  ToolProcess maintenance(ORVANI_SQL_TOOL, dir.path(), "--maintenance");
  EXPECT_EQ(json::parse(maintenance.call(request(1, "plugin:sql|load", {{"db", kDb}}).dump() + "\n"))["ok"], true);
  // The statement has no IF NOT EXISTS, so this would fail if the denied attempt had created the
  // trigger after all.
  EXPECT_EQ(json::parse(maintenance.call(plant.dump() + "\n"))["ok"], true);
}

TEST(StdioToolTest, OverlongLinesAreRefusedAndLargeValuesWork) {
  TempDir dir;
  Tool tool(dir.path());
  tool.ask(request(1, "plugin:sql|load", {{"db", kDb}}));

  // A 20 MiB value inside the line limit goes in and comes back whole.
  const std::string big(20u << 20, 'z');
  const json stored = tool.ask(request(
      2, "plugin:sql|execute",
      {{"db", kDb}, {"query", "INSERT INTO local_meta (key, value) VALUES ('nav_logo', $1)"}, {"values", {big}}}));
  EXPECT_EQ(stored["ok"], true) << stored.dump().substr(0, 200);
  // Asking for the length keeps the answer small: 20 << 20 is 20971520 one-byte characters, and
  // the table holds just this row.
  EXPECT_EQ(tool.ask(request(3, "plugin:sql|select",
                             {{"db", kDb}, {"query", "SELECT length(value) AS n FROM local_meta"}}))["result"],
            json::parse("[{\"n\":" + std::to_string(big.size()) + "}]"));

  // 40 MiB without a newline, sent in pieces, then the rest of the line.
  const std::string piece(1u << 20, 'x');
  // Nothing reads answers during these writes, so the tool must keep draining its input beyond the
  // limit; if it stopped, send would block on a full pipe.
  for (int i = 0; i < 40; ++i) tool.send(piece);
  tool.send("\n");
  const json refused = json::parse(tool.readLine());
  EXPECT_TRUE(refused["id"].is_null());
  EXPECT_NE(refused["error"].get<std::string>().find("request line longer than"), std::string::npos);
  // Passing here also shows that the long line got exactly one answer, because a second one would
  // be read in place of this result.
  EXPECT_EQ(tool.ask(request(4, "plugin:sql|select", {{"db", kDb}, {"query", "SELECT 1 AS one"}}))["result"],
            json::parse(R"([{"one":1}])"));
  EXPECT_EQ(tool.exitStatus(), 0);
}

TEST(StdioToolTest, LastLineWithoutNewlineIsAnsweredAndNothingIsCreatedWithoutLoad) {
  TempDir tmp;
  // A path that does not exist yet, so that its absence at the end means something.
  const auto dataDir = tmp.path() / "never";
  Tool tool(dataDir);
  tool.send(R"({"id":1,"cmd":"plugin:sql|select","args":{"db":"sqlite:ostrevin.db","query":"SELECT 1"}})");
  // End of input is what completes the unterminated line. The answer can still be read, because
  // only the tool's input pipe is closed.
  tool.closeInput();
  const json answer = json::parse(tool.readLine());
  EXPECT_EQ(answer["id"], 1);
  EXPECT_NE(answer["error"].get<std::string>().find("not loaded"), std::string::npos);
  EXPECT_EQ(tool.exitStatus(), 0);
  // Checked after the exit status has been collected, when the process can no longer create
  // anything.
  EXPECT_FALSE(std::filesystem::exists(dataDir));
}

}  // namespace
}  // namespace orvani::sql
