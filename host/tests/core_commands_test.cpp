/*
 * Sends the application, exit and restart commands through a real Dispatcher over a fake shell and
 * checks the answers a page would get. Core registers the commands with two callbacks in place of
 * the real exit and restart: one records the status and the other returns a failure text, so the
 * test process survives both.
 */
#include "app/core_commands.hpp"

#include <gtest/gtest.h>

#include "shell/fake_shell.hpp"
#include "test_support.hpp"

using namespace orvani::app;
using nlohmann::json;
using orvani::shell::FakeShell;
using orvani::shell::Sender;

namespace {

const Sender& kMain = orvani::testing::kMainPage;

struct Answer {
  bool ok = false;
  json value;
};

struct Core {
  FakeShell shell;
  Config config;
  // Members are built in the order they are declared, and the dispatcher is handed shell, so shell
  // has to stay above it.
  Dispatcher dispatcher{shell, "app://localhost"};
  std::vector<int> exits;
  std::string restartFailure = "exec failed: No such file or directory";

  Core() {
    config.productName = "Till";
    config.version = "4.5.6-rc.1";
    config.identifier = "com.example.till";
    // The callbacks capture this, so a Core must stay where it was built for as long as its
    // dispatcher can run commands.
    registerCoreCommands(dispatcher, config,
                         {[this](int status) { exits.push_back(status); }, [this] { return restartFailure; }});
  }
  Answer send(const json& message) {
    Answer a;
    // The callback refers to locals of send, so send suits only commands that answer before
    // onMessage returns. called tells a missing answer from a failed one.
    bool called = false;
    dispatcher.onMessage(kMain, message.dump(), [&](bool ok, const std::string& text) {
      called = true;
      a.ok = ok;
      a.value = json::parse(text);
    });
    EXPECT_TRUE(called) << message.dump();
    return a;
  }
};

}  // namespace

// The application facts come from the configuration the host was built with.
TEST(CoreCommands, ApplicationFactsAreTheConfiguration) {
  Core core;
  const struct {
    const char* command;
    std::string Config::*field;
  } cases[] = {
      {"plugin:app|version", &Config::version},
      {"plugin:app|name", &Config::productName},
      {"plugin:app|identifier", &Config::identifier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Answer a = core.send({{"cmd", c.command}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, core.config.*c.field);
  }
}

// exit passes the page's whole-number code on and ends with 0 for anything else.
TEST(CoreCommands, ExitTakesAWholeNumberCodeOrZero) {
  const struct {
    // Only a JSON integer counts: -1 passes through unchanged, while "3", 2.5 and true all end as
    // 0.
    json args;
    int status;
  } cases[] = {
      {nullptr, 0},         {json::object(), 0},  {{{"code", 3}}, 3},    {{{"code", -1}}, -1},
      {{{"code", "3"}}, 0}, {{{"code", 2.5}}, 0}, {{{"code", true}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // exits gathers every status, so each case needs its own Core to expect exactly one entry.
    Core core;
    const Answer a = core.send({{"cmd", "plugin:process|exit"}, {"args", c.args}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(core.exits, std::vector<int>{c.status});
  }
}

// A restart that returns has failed: the page hears why, as a failure of the system.
TEST(CoreCommands, ARestartThatReturnsIsAnIoFailure) {
  Core core;
  const Answer a = core.send({{"cmd", "plugin:process|restart"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, (json{{"kind", "io"}, {"message", "restart failed: exec failed: No such file or directory"}}));
  // A failed restart must leave the application running, so no exit may follow it.
  EXPECT_TRUE(core.exits.empty());
}
