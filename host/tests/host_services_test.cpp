/*
 * Sends JSON command messages through the program's dispatcher, wired to its services over a fake
 * shell, and checks the answers. Host builds that wiring on a temporary folder, and its send ties
 * each message to an entry in a map of answers held by the test. Work done on a service's queue
 * answers through the shell, so a test drains the shell before it reads such an answer. SQL
 * statements need the store loaded first. Two tests destroy the services midway and drain once
 * more to collect what the queues still had to deliver.
 */
#include "app/host_wiring.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>

#include "shell/fake_shell.hpp"
#include "test_support.hpp"

using namespace orvani::app;
using nlohmann::json;
using orvani::shell::FakeShell;
using orvani::shell::Sender;

namespace {

const Sender& kMain = orvani::testing::kMainPage;
using orvani::testing::TempDir;

// The program's own wiring of commands and services, against the fake shell.
struct Host {
  // The order of the members matters: services is built from dir, shell and config, so they stand
  // before it. Destruction runs the other way, so the services stop while the shell and the folder
  // still exist.
  TempDir dir;
  FakeShell shell;
  Config config = buildConfig({});
  std::unique_ptr<HostParts> services;
  // Refers into *services, so it must not be used once a test has called services.reset().
  Dispatcher& dispatcher;
  int exitStatus = -1;

  // The restart callback returns the text "not in tests", which comes back to the page as "restart
  // failed: not in tests".
  Host()
      : services(std::make_unique<HostParts>(
            shell, config,
            HostSetup{{dir.path / "store", dir.path / "web", dir.path / "pdf"},
                      {[this](int status) { exitStatus = status; }, [] { return std::string("not in tests"); }},
                      {},
                      SecretStore::Backend::File})),
        dispatcher(services->dispatcher) {
    openMainWindow(shell, config, *services);
  }

  // Sends and waits for the answer; counts every answer the request ever gets.
  struct Answer {
    // Zero means still waiting, and anything above one means the request was answered twice, which
    // a plain flag would hide.
    int count = 0;
    bool ok = false;
    std::string text;
  };
  Answer& send(std::map<int, Answer>& answers, int id, const std::string& body) {
    // The callback keeps a reference to this entry. That holds while later sends add ids, because
    // a std::map does not move its elements. Sending again under a used id adds to the same count.
    Answer& a = answers[id];
    dispatcher.onMessage(kMain, body, [&a](bool ok, const std::string& t) {
      ++a.count;
      a.ok = ok;
      a.text = t;
    });
    return a;
  }

  // The page's first command: loads the store and waits for the answer (as id 0).
  Answer& loadStore(std::map<int, Answer>& answers) {
    Answer& a = send(answers, 0, R"({"cmd":"plugin:sql|load","args":{"db":"sqlite:ostrevin.db"}})");
    // The result of the drain is not checked here. A load left unanswered keeps ok at false, which
    // the callers' assertion on loaded.ok catches.
    shell.drainUntil([&] { return a.count == 1; });
    return a;
  }
};

// A depth of 3 gives "[[[]]]".
std::string nestedArray(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

// Every command the program registers, given missing, wrong-typed, huge and deeply nested
// arguments: each message gets exactly one answer, and the host still answers after.
TEST(HostCommands, EveryCommandAnswersBadArgumentsOnceAndTheHostCarriesOn) {
  Host host;
  const std::string huge(1u << 20, 'x');
  // Each variant is raw text put between the command name and the closing brace, which is why
  // those with arguments start with a comma. In the last one the outermost of the 60 arrays holds
  // a single element, so $1 gets exactly one value, itself an array 59 levels deep.
  const std::vector<std::string> argVariants = {
      "",  // no args at all
      R"(,"args":{})",
      R"(,"args":null)",
      R"(,"args":{"key":5,"value":[1],"db":{},"query":7,"values":"x","event":false,"target":1.5,"url":[],"code":"x"})",
      R"(,"args":{"key":"","value":null,"db":"sqlite:ostrevin.db","query":"","values":[{"a":1}],"event":"","target":""})",
      ",\"args\":" + json{{"key", huge},
                          {"value", huge},
                          {"db", huge},
                          {"query", huge},
                          {"values", {huge}},
                          {"event", huge},
                          {"target", huge},
                          {"url", huge}}
                         .dump(),
      ",\"args\":{\"key\":" + nestedArray(100000) + "}",
      ",\"args\":{\"values\":" + nestedArray(60) + ",\"db\":\"sqlite:ostrevin.db\",\"query\":\"SELECT $1\"}",
  };
  // A copy, taken now because the checks after services.reset() walk the names again, when the
  // dispatcher is gone.
  const auto names = host.dispatcher.commandNames();
  // Without a lower bound an empty command table would let the loops below pass with nothing sent.
  ASSERT_GE(names.size(), 15u);
  std::map<int, Host::Answer> answers;
  int id = 0;
  for (const auto& name : names) {
    // Ids follow the order of sending: with eight variants the first command has ids 1 to 8, the
    // second 9 to 16. Id 0 stays free for the version request.
    for (const auto& args : argVariants) host.send(answers, ++id, "{\"cmd\":" + json(name).dump() + args + "}");
  }
  // Waits only for a first answer to each message. Second answers are looked for after the
  // services have stopped.
  const auto allAnswered = [&] {
    for (const auto& [i, a] : answers)
      if (a.count == 0) return false;
    return true;
  };
  ASSERT_TRUE(host.shell.drainUntil(allAnswered));
  // Checked with no drain in between, so this command has to answer within send itself.
  Host::Answer& version = host.send(answers, 0, R"({"cmd":"plugin:app|version"})");
  EXPECT_TRUE(version.ok);
  EXPECT_EQ(version.text, "\"0.3.22\"");

  // Answers that come late would show once the queues have stopped.
  host.services.reset();
  host.shell.drain();
  // Counting restarts so that the same nested order gives each command and variant the id it was
  // sent under.
  id = 0;
  for (const auto& name : names) {
    for (std::size_t v = 0; v < argVariants.size(); ++v) {
      EXPECT_EQ(answers[++id].count, 1) << name << " with variant " << v;
    }
  }
  // The table went through the updater's and the back office's commands too.
  for (const char* name : {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                           "show_back_office", "close_back_office"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

// Arguments a command cannot use are named, with the kind the page decides on.
TEST(HostCommands, UnusableArgumentsAreNamed) {
  Host host;
  // No case calls loadStore, so the select on ostrevin.db meets a database that is not loaded and
  // has to fail with that message.
  struct Case {
    const char* body;
    const char* kind;
    const char* message;
  } cases[] = {
      {R"({"cmd":"session_get"})", "invalid_args", "invalid args: key must be a non-empty string"},
      {R"({"cmd":"session_get","args":{"key":7}})", "invalid_args", "invalid args: key must be a non-empty string"},
      {R"({"cmd":"session_set","args":{"key":"k"}})", "invalid_args", "invalid args: value must be a string"},
      {R"({"cmd":"session_remove","args":{"key":""}})", "invalid_args", "invalid args: key must be a non-empty string"},
      {R"({"cmd":"plugin:event|emit_to","args":{"event":"x"}})", "invalid_args",
       "invalid args: target must be a string"},
      {R"({"cmd":"plugin:sql|select","args":{}})", "invalid_args", "argument `db` is missing"},
      {R"({"cmd":"plugin:sql|select","args":{"db":"sqlite:ostrevin.db","query":"SELECT 1"}})", "invalid_args",
       "database sqlite:ostrevin.db is not loaded: send plugin:sql|load first"},
      {R"({"cmd":"plugin:process|restart"})", "io", "restart failed: not in tests"},
      {R"({"cmd":"show_back_offic","args":{"url":"x"}})", "not_found", "command show_back_offic not found"},
  };
  std::map<int, Host::Answer> answers;
  int id = 0;
  for (const auto& c : cases) host.send(answers, ++id, c.body);
  ASSERT_TRUE(host.shell.drainUntil([&] {
    for (const auto& [i, a] : answers)
      if (a.count == 0) return false;
    return true;
  }));
  id = 0;
  for (const auto& c : cases) {
    const auto& a = answers[++id];
    SCOPED_TRACE(c.body);
    EXPECT_FALSE(a.ok);
    // Compares the whole parsed object, so a missing or an extra field fails too, while the order
    // of the fields does not matter.
    EXPECT_EQ(json::parse(a.text), (json{{"kind", c.kind}, {"message", c.message}}));
  }
}

// A select that only reads is answered while the SQL queue is held (as by a group of
// catalog rows); a write, and a select that writes, wait their turn behind it.
TEST(HostCommands, AReadIsAnsweredWhileTheStoreQueueIsBusy) {
  Host host;
  std::map<int, Host::Answer> answers;
  // The load also has to provide local_meta: the statements below use the table without creating
  // it, and the first count expects it empty.
  const Host::Answer& loaded = host.loadStore(answers);
  ASSERT_TRUE(loaded.ok) << loaded.text;

  // Declared after host, so a failed assertion destroys the promise first. That makes the future
  // ready, and the task waiting on it can end before the services are torn down.
  std::promise<void> release;
  // A shared_future can be copied into the queued task, which a plain future cannot.
  std::shared_future<void> released = release.get_future().share();
  bool holding = false;
  host.services->services.sql.queue().push([&host, released, &holding] {
    // Posted rather than set directly, so that the flag changes while the shell is drained and not
    // on the queue's thread. Once it is true, the queue is known to be inside this task.
    host.shell.post([&holding] { holding = true; });
    released.wait();
  });
  ASSERT_TRUE(host.shell.drainUntil([&] { return holding; }));
  const auto statement = [](const char* cmd, const char* query) {
    return json{{"cmd", cmd}, {"args", {{"db", "sqlite:ostrevin.db"}, {"query", query}, {"values", json::array()}}}}
        .dump();
  };
  Host::Answer& write =
      host.send(answers, 1, statement("plugin:sql|execute", "INSERT INTO local_meta (key, value) VALUES ('a', '1')"));
  Host::Answer& read = host.send(answers, 2, statement("plugin:sql|select", "SELECT COUNT(*) AS n FROM local_meta"));
  // The statement inserts although it is sent as a select, so the command name alone cannot decide
  // what may pass the queue. RETURNING gives it a row to answer with.
  Host::Answer& taken =
      host.send(answers, 3,
                statement("plugin:sql|select", "INSERT INTO local_meta (key, value) VALUES ('b', '2') RETURNING key"));
  ASSERT_TRUE(host.shell.drainUntil([&] { return read.count == 1; })) << "the read waited for the queue";
  EXPECT_TRUE(read.ok) << read.text;
  // The count is 0 although the insert of 'a' was sent first, since that insert is still behind
  // the held task.
  EXPECT_EQ(json::parse(read.text), json::parse(R"([{"n":0}])"));
  EXPECT_EQ(write.count + taken.count, 0) << "a write overtook the queue";

  release.set_value();
  ASSERT_TRUE(host.shell.drainUntil([&] { return write.count == 1 && taken.count == 1; }));
  EXPECT_TRUE(write.ok) << write.text;
  EXPECT_EQ(taken.text, R"([{"key":"b"}])");
  // Confirms that both writes reached the table. ORDER BY fixes the order of the rows, which SQL
  // otherwise leaves open.
  Host::Answer& after =
      host.send(answers, 4, statement("plugin:sql|select", "SELECT key FROM local_meta ORDER BY key"));
  ASSERT_TRUE(host.shell.drainUntil([&] { return after.count == 1; }));
  EXPECT_EQ(json::parse(after.text), json::parse(R"([{"key":"a"},{"key":"b"}])"));
}

// Statements still queued when the program ends run against a live store and are all
// answered; none is lost and none touches a store that is gone.
TEST(HostCommands, StatementsPendingAtExitRunBeforeTheStoreCloses) {
  Host host;
  std::map<int, Host::Answer> answers;
  const Host::Answer& loaded = host.loadStore(answers);
  ASSERT_TRUE(loaded.ok) << loaded.text;
  constexpr int kWrites = 300;
  for (int i = 1; i <= kWrites; ++i) {
    // The keys k1 to k300 are all different, so each statement adds one row and the final count
    // must equal kWrites.
    host.send(answers, i,
              json{{"cmd", "plugin:sql|execute"},
                   {"args",
                    {{"db", "sqlite:ostrevin.db"},
                     {"query", "INSERT INTO local_meta (key, value) VALUES ($1, 'v')"},
                     {"values", {"k" + std::to_string(i)}}}}}
                  .dump());
  }
  host.services.reset();  // most writes are still queued
  // The reset runs the queued statements, but their answers wait in the shell, which outlives the
  // services, until this drain delivers them.
  host.shell.drain();
  for (int i = 1; i <= kWrites; ++i) ASSERT_TRUE(answers[i].count == 1 && answers[i].ok) << i << answers[i].text;

  // A fresh service on the same folder counts what was really stored, so an "ok" answer without
  // its row would show. Its handle is called directly, with neither queue nor shell.
  orvani::sql::SqlService again(host.dir.path / "store");
  again.handle("plugin:sql|load", {{"db", "sqlite:ostrevin.db"}});
  const auto n = again.handle("plugin:sql|select",
                              {{"db", "sqlite:ostrevin.db"}, {"query", "SELECT COUNT(*) AS n FROM local_meta"}});
  EXPECT_EQ(n->value[0]["n"], kWrites);
}
