// Drives the real build/host/orvani-sql over pipes, as the Node tests and the benchmark do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "test_support.hpp"

namespace orvani::sql {
namespace {

using namespace orvani::sql::testing;

class Tool {
 public:
  explicit Tool(const std::filesystem::path& dataDir) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execl(ORVANI_SQL_TOOL, "orvani-sql", "--data-dir", dataDir.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toTool_ = in[1];
    fromTool_ = out[0];
  }
  ~Tool() {
    closeInput();
    if (fromTool_ >= 0) ::close(fromTool_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(toTool_, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("the tool stopped reading");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // The next answer line; throws when none comes within the time limit.
  std::string readLine(std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("no answer from the tool");
      pollfd p{fromTool_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(fromTool_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("the tool closed its output; buffered: " + buffer_);
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  json ask(const json& request) {
    send(request.dump() + "\n");
    return json::parse(readLine());
  }

  void closeInput() {
    if (toTool_ >= 0) ::close(toTool_);
    toTool_ = -1;
  }

  // Exit status after EOF on its input.
  int exitStatus() {
    closeInput();
    int ws = 0;
    ::waitpid(pid_, &ws, 0);
    pid_ = -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }

 private:
  pid_t pid_ = -1;
  int toTool_ = -1;
  int fromTool_ = -1;
  std::string buffer_;
};

json request(json id, const std::string& cmd, json args) {
  return {{"id", std::move(id)}, {"cmd", cmd}, {"args", std::move(args)}};
}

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
  tool.send(
      R"({"id":2.5,"cmd":"plugin:sql|select","args":{"db":"sqlite:ostrevin.db","query":"SELECT key, value FROM local_meta","values":[]}})"
      "\r\n");
  EXPECT_EQ(tool.readLine(),
            R"({"id":2.5,"ok":true,"result":[{"key":"thermal_width","value":"58"}]})");
  EXPECT_EQ(tool.ask(request(-3, "plugin:sql|execute",
                             {{"db", kDb}, {"query", "INSERT INTO nope VALUES (1)"}})),
            json::parse(R"({"id":-3,"ok":false,"error":"no such table: nope"})"));
  EXPECT_EQ(tool.ask(request(4, "plugin:sql|close", {{"db", kDb}})),
            json::parse(R"({"id":4,"ok":true,"result":null})"));
  EXPECT_EQ(tool.exitStatus(), 0);
}

TEST(StdioToolTest, BadInputIsAnsweredAndTheToolCarriesOn) {
  struct Case {
    std::string line;
    json id;
    const char* expected;
  };
  const std::string db = R"("db":"sqlite:ostrevin.db")";
  const Case cases[] = {
      {"not json at all", nullptr, "malformed JSON request"},
      {"{\"id\":1,", nullptr, "malformed JSON request"},
      {"{\"id\":1,\"cmd\":\"plugin:sql|load\",\"args\":{\"db\":\"\xff\xfe\"}}", nullptr,
       "malformed JSON"},
      {std::string("{\"id\":1,\0\"cmd\":1}", 17), nullptr, "malformed JSON"},
      {"{\"id\":1e400,\"cmd\":\"plugin:sql|load\"}", nullptr, "number out of range"},
      {"[1,2,3]", nullptr, "must be a JSON object"},
      {"{\"cmd\":\"plugin:sql|load\",\"args\":{" + db + "}}", nullptr, "needs an `id`"},
      {"{\"id\":{\"a\":1},\"cmd\":\"plugin:sql|load\"}", nullptr, "needs an `id`"},
      {"{\"id\":true,\"cmd\":\"plugin:sql|load\"}", nullptr, "needs an `id`"},
      {"{\"id\":7,\"cmd\":5}", 7, "needs a `cmd`"},
      {"{\"id\":8,\"cmd\":\"plugin:sql|drop_everything\",\"args\":{}}", 8,
       "unknown command \"plugin:sql|drop_everything\""},
      {"{\"id\":9,\"cmd\":\"plugin:sql|select\",\"args\":[\"sqlite:ostrevin.db\"]}", 9,
       "`args` must be an object"},
      {"{\"id\":10,\"cmd\":\"plugin:sql|select\",\"args\":{" + db + ",\"query\":7}}", 10,
       "`query` must be a text"},
      {"{\"id\":11,\"cmd\":\"plugin:sql|select\",\"args\":{" + db +
           ",\"query\":\"SELECT $1\",\"values\":{\"a\":1}}}",
       11, "`values` must be a list"},
      {"{\"id\":12,\"cmd\":\"plugin:sql|select\",\"args\":{" + db +
           ",\"query\":\"SELECT $1\",\"values\":[[[[1]]]]}}",
       12, "value of $1 is a list"},
      {"{\"id\":13,\"cmd\":\"plugin:sql|load\",\"args\":{\"db\":\"sqlite:/etc/passwd\"}}", 13,
       "unknown database"},
      {"{\"id\":14,\"cmd\":\"plugin:sql|select\",\"args\":{" + db +
           ",\"query\":\"SELECT 1; DROP TABLE bills\"}}",
       14, "only one statement per command"},
      {"{\"id\":15,\"cmd\":\"plugin:sql|select\",\"args\":" + std::string(100000, '[') +
           std::string(100000, ']') + "}",
       15, "`args` must be an object"},
  };
  TempDir dir;
  Tool tool(dir.path());
  tool.ask(request(0, "plugin:sql|load", {{"db", kDb}}));
  int probe = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 120));
    tool.send(c.line + "\n");
    const json answer = json::parse(tool.readLine());
    EXPECT_EQ(answer["id"], c.id);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_NE(answer["error"].get<std::string>().find(c.expected), std::string::npos)
        << answer.dump();
    // Still answering, and still the same database.
    const json ok = tool.ask(request(++probe, "plugin:sql|select",
                                     {{"db", kDb}, {"query", "SELECT COUNT(*) AS n FROM bills"}}));
    EXPECT_EQ(ok, (json{{"id", probe}, {"ok", true}, {"result", json::parse(R"([{"n":0}])")}}));
  }
}

TEST(StdioToolTest, OverlongLinesAreRefusedAndLargeValuesWork) {
  TempDir dir;
  Tool tool(dir.path());
  tool.ask(request(1, "plugin:sql|load", {{"db", kDb}}));

  // A 20 MiB value inside the line limit goes in and comes back whole.
  const std::string big(20u << 20, 'z');
  const json stored =
      tool.ask(request(2, "plugin:sql|execute",
                       {{"db", kDb},
                        {"query", "INSERT INTO local_meta (key, value) VALUES ('nav_logo', $1)"},
                        {"values", {big}}}));
  EXPECT_EQ(stored["ok"], true) << stored.dump().substr(0, 200);
  EXPECT_EQ(tool.ask(request(
                3, "plugin:sql|select",
                {{"db", kDb}, {"query", "SELECT length(value) AS n FROM local_meta"}}))["result"],
            json::parse("[{\"n\":" + std::to_string(big.size()) + "}]"));

  // 40 MiB without a newline, sent in pieces, then the rest of the line.
  const std::string piece(1u << 20, 'x');
  for (int i = 0; i < 40; ++i) tool.send(piece);
  tool.send("\n");
  const json refused = json::parse(tool.readLine());
  EXPECT_TRUE(refused["id"].is_null());
  EXPECT_NE(refused["error"].get<std::string>().find("request line longer than"),
            std::string::npos);
  EXPECT_EQ(tool.ask(request(4, "plugin:sql|select",
                             {{"db", kDb}, {"query", "SELECT 1 AS one"}}))["result"],
            json::parse(R"([{"one":1}])"));
  EXPECT_EQ(tool.exitStatus(), 0);
}

TEST(StdioToolTest, LastLineWithoutNewlineIsAnsweredAndNothingIsCreatedWithoutLoad) {
  TempDir tmp;
  const auto dataDir = tmp.path() / "never";
  Tool tool(dataDir);
  tool.send(
      R"({"id":1,"cmd":"plugin:sql|select","args":{"db":"sqlite:ostrevin.db","query":"SELECT 1"}})");
  tool.closeInput();
  const json answer = json::parse(tool.readLine());
  EXPECT_EQ(answer["id"], 1);
  EXPECT_NE(answer["error"].get<std::string>().find("not loaded"), std::string::npos);
  EXPECT_EQ(tool.exitStatus(), 0);
  EXPECT_FALSE(std::filesystem::exists(dataDir));
}

}  // namespace
}  // namespace orvani::sql
