#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>

#include "shell/fake_shell.hpp"

using orvani::app::Dispatcher;
using orvani::app::Outcome;
using orvani::app::SerialQueue;
using orvani::shell::FakeShell;
using orvani::shell::Sender;
using nlohmann::json;

namespace {

struct Answer {
  bool called = false;
  bool ok = false;
  std::string text;
};

struct Fixture {
  FakeShell shell;
  Dispatcher dispatcher{shell, "app://localhost"};
  Fixture() {
    orvani::shell::WindowOptions main;
    main.label = "main";
    main.url = "app://localhost/index.html";
    main.ipc = true;
    shell.createWindow(main);
    orvani::shell::ChildOptions pane;
    pane.label = "backoffice-pane";
    pane.parentWindow = "main";
    pane.url = "https://localhost/en/dashboard";
    shell.createChild(pane);
    dispatcher.addInline("echo", [](const json& args, const Sender&) { return Outcome::success(args); });
  }
  Answer send(const Sender& s, const std::string& body) {
    Answer a;
    dispatcher.onMessage(s, body, [&a](bool ok, const std::string& t) {
      a.called = true;
      a.ok = ok;
      a.text = t;
    });
    return a;
  }
};

const Sender kMain{"main", "app://localhost/index.html"};

}  // namespace

TEST(Dispatcher, OnlyTheMainWindowShowingTheCarriedPagesMayCall) {
  struct Case {
    Sender sender;
    bool allowed;
  } cases[] = {
      {kMain, true},
      {{"main", "app://localhost/"}, true},
      {{"backoffice-pane", "app://localhost/index.html"}, false},
      {{"main", "https://localhost/en/dashboard"}, false},
      {{"main", "app://localhost.evil/index.html"}, false},
      {{"main", "app://localhostx/"}, false},
      {{"print-preview", "app://localhost/index.html"}, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    Answer a = f.send(c.sender, R"({"cmd":"echo","args":{"x":1}})");
    ASSERT_TRUE(a.called);
    EXPECT_EQ(a.ok, c.allowed) << c.sender.label << " " << c.sender.url;
    if (c.allowed) {
      EXPECT_EQ(json::parse(a.text), json({{"x", 1}}));
    } else {
      EXPECT_EQ(a.text, "command echo not allowed");
    }
  }
}

TEST(Dispatcher, NamesMatchExactlyAndUnknownNamesFailAsMissing) {
  Fixture f;
  EXPECT_EQ(f.send(kMain, R"({"cmd":"ech","args":{}})").text, "command ech not found");
  EXPECT_EQ(f.send(kMain, R"({"cmd":"Echo","args":{}})").text, "command Echo not found");
  EXPECT_EQ(f.send(kMain, R"({"cmd":"show_back_offic","args":{}})").text, "command show_back_offic not found");
  Answer ok = f.send(kMain, R"({"cmd":"echo"})");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.text, "{}");
}

TEST(Dispatcher, MalformedMessagesAreAnsweredNotThrown) {
  Fixture f;
  for (const char* body : {"", "{", "[]", R"({"cmd":5})", R"({"args":{}})", R"({"cmd":"echo","args":[1]})"}) {
    Answer a = f.send(kMain, body);
    EXPECT_TRUE(a.called) << body;
    EXPECT_FALSE(a.ok) << body;
  }
}

TEST(Dispatcher, HandlerExceptionsBecomeFailureTexts) {
  Fixture f;
  f.dispatcher.addInline("boom", [](const json&, const Sender&) -> Outcome { throw std::runtime_error("it broke"); });
  Answer a = f.send(kMain, R"({"cmd":"boom"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "it broke");
}

TEST(Dispatcher, QueuedCommandsAnswerOnTheUiThreadInOrder) {
  Fixture f;
  SerialQueue queue;
  std::vector<int> order;
  f.dispatcher.addQueued("slow", queue, [](const json& args, const Sender&) {
    return Outcome::success(args["n"]);
  });
  std::vector<std::string> answers;
  std::promise<void> lastDone;
  for (int n = 0; n < 5; ++n) {
    f.dispatcher.onMessage(kMain, json{{"cmd", "slow"}, {"args", {{"n", n}}}}.dump(),
                           [&answers](bool, const std::string& t) { answers.push_back(t); });
  }
  // Nothing is answered from the worker thread itself: answers wait in the UI queue.
  for (int tries = 0; answers.size() < 5 && tries < 200; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    f.shell.drain();
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

TEST(Dispatcher, EventsReachOnlyListeningViewsAsInertText) {
  Fixture f;
  EXPECT_TRUE(f.send(kMain, R"({"cmd":"plugin:event|listen","args":{"event":"thermal-width"}})").ok);
  f.dispatcher.emit("thermal-width", 58);
  f.dispatcher.emit("hide-dashboard", true);  // nobody listens
  ASSERT_EQ(f.shell.views["main"].scripts.size(), 1u);
  EXPECT_EQ(f.shell.views["main"].scripts[0], Dispatcher::eventScript("thermal-width", 58));
  EXPECT_TRUE(f.shell.views["backoffice-pane"].scripts.empty());

  // A payload that tries to close the call stays inside a string literal.
  const std::string script = Dispatcher::eventScript("x", "\");alert(1);//");
  EXPECT_EQ(script, R"(window.__orvaniEvent && window.__orvaniEvent("x", "\"\\\");alert(1);//\"");)");

  EXPECT_TRUE(f.send(kMain, R"({"cmd":"plugin:event|unlisten","args":{"event":"thermal-width"}})").ok);
  f.dispatcher.emit("thermal-width", 80);
  EXPECT_EQ(f.shell.views["main"].scripts.size(), 1u);
}

TEST(Dispatcher, PageEmitAndEmitToDeliverToListeners) {
  Fixture f;
  f.send(kMain, R"({"cmd":"plugin:event|listen","args":{"event":"ping"}})");
  EXPECT_TRUE(f.send(kMain, R"({"cmd":"plugin:event|emit","args":{"event":"ping","payload":{"a":1}}})").ok);
  EXPECT_TRUE(
      f.send(kMain, R"({"cmd":"plugin:event|emit_to","args":{"target":"main","event":"ping","payload":2}})").ok);
  EXPECT_TRUE(
      f.send(kMain, R"({"cmd":"plugin:event|emit_to","args":{"target":"nobody","event":"ping","payload":3}})").ok);
  EXPECT_EQ(f.shell.views["main"].scripts.size(), 2u);
  EXPECT_FALSE(f.send(kMain, R"({"cmd":"plugin:event|listen","args":{}})").ok);
}
