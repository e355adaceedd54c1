/*
 * Follows a page's message through the Dispatcher: the sender and the text are checked, the
 * command name picks a handler, and its Outcome returns as JSON text with an ok flag. Inline
 * handlers run within onMessage, queued ones on a SerialQueue worker, and async ones answer
 * through a Respond callback from any thread. Answers from other threads wait in the fake shell
 * until drain or drainUntil runs them on the test thread, which plays the UI thread. Tests of such
 * commands therefore send, drain, and only then look at the answers.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "shell/fake_shell.hpp"

using nlohmann::json;
using orvani::FailureKind;
using orvani::app::CommandError;
using orvani::app::Dispatcher;
using orvani::app::Outcome;
using orvani::app::SerialQueue;
using orvani::shell::FakeShell;
using orvani::shell::Sender;

namespace {

// What the page's callback received. kind and message are for failures only: parsing throws on an
// empty text, and value throws on JSON that is not an object, such as the success text 2. Check
// called and ok first.
struct Answer {
  bool called = false;
  bool ok = false;
  std::string text;
  // A failure crosses as {"kind":…,"message":…}.
  std::string kind() const { return json::parse(text).value("kind", ""); }
  std::string message() const { return json::parse(text).value("message", ""); }
};

// A main window that may call commands, with a back-office pane inside it that may not. The
// dispatcher is handed shell, so shell must be declared first.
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
    // The pane's host is also localhost, so only the scheme sets its origin apart from that of the
    // carried pages.
    pane.url = "https://localhost/en/dashboard";
    shell.createChild(pane);
    // Echo returns its arguments untouched, which lets a test see exactly what a handler was
    // given.
    dispatcher.addInline("echo", [](const json& args, const Sender&) { return Outcome::success(args); });
  }
  // Gives back what was answered before onMessage returned, which fits inline commands and
  // immediate refusals. The callback refers to a local, so queued and async commands need a
  // callback of their own with storage that lives until the drain.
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
      EXPECT_EQ(a.message(), "command echo not allowed");
      EXPECT_EQ(a.kind(), "denied");
    }
  }
}

TEST(Dispatcher, NamesMatchExactlyAndUnknownNamesFailAsMissing) {
  Fixture f;
  // ech is the start of a registered name and Echo differs from it only in case; neither may reach
  // echo.
  for (const char* name : {"ech", "Echo", "show_back_offic"}) {
    const Answer a = f.send(kMain, json{{"cmd", name}, {"args", json::object()}}.dump());
    EXPECT_EQ(a.message(), std::string("command ") + name + " not found");
    EXPECT_EQ(a.kind(), "not_found");
  }
  // Arguments left out reach the handler as an empty object and not as null, so echo answers {}.
  Answer ok = f.send(kMain, R"({"cmd":"echo"})");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.text, "{}");
}

TEST(Dispatcher, MalformedMessagesAreAnsweredNotThrown) {
  Fixture f;
  // These are, in turn, an empty text, cut-off JSON, a message that is no object, a name that is
  // no string, a missing name, and arguments that are no object.
  for (const char* body : {"", "{", "[]", R"({"cmd":5})", R"({"args":{}})", R"({"cmd":"echo","args":[1]})"}) {
    Answer a = f.send(kMain, body);
    EXPECT_TRUE(a.called) << body;
    EXPECT_FALSE(a.ok) << body;
    EXPECT_EQ(a.kind(), "invalid_args") << body;
  }
}

// Whatever a handler throws, on whichever thread it runs, the page gets exactly one
// answer and the host goes on answering.
TEST(Dispatcher, EveryKindOfHandlerAnswersOnceWhateverItThrows) {
  Fixture f;
  // Declared after f and so destroyed before it, while the dispatcher and shell that its jobs use
  // still exist.
  SerialQueue queue;
  // One body serves all three kinds of command. A CommandError keeps its own kind and text, a
  // standard exception becomes internal with its text added, and a thrown int becomes internal
  // with no detail, as it carries none that can be read.
  const auto thrower = [](const json& args, const Sender&) -> Outcome {
    const std::string how = args.value("how", "");
    if (how == "expected") throw CommandError(FailureKind::InvalidArgs, "invalid args: n must be a number");
    if (how == "std") throw std::runtime_error("it broke");
    if (how == "other") throw 42;
    return Outcome::success("fine");
  };
  f.dispatcher.addInline("inline", thrower);
  f.dispatcher.addQueued("queued", queue, thrower);
  // When thrower throws, the exception leaves this handler before respond is called, so the
  // dispatcher has to supply the answer. With late the answer is already given, and the exception
  // must not become a second one.
  f.dispatcher.addAsync("async", [&](json args, const Sender& s, orvani::app::Respond respond) {
    if (args.value("how", "") == "late") {
      respond(Outcome::success("first"));
      throw std::runtime_error("after answering");
    }
    respond(thrower(args, s));
  });
  struct Case {
    const char* how;
    bool ok;
    const char* kind;
    const char* message;
  } cases[] = {
      {"expected", false, "invalid_args", "invalid args: n must be a number"},
      {"std", false, "internal", "failed: it broke"},
      {"other", false, "internal", "failed"},
      {"none", true, "", "\"fine\""},
  };
  for (const char* cmd : {"inline", "queued", "async"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(cmd) + " " + c.how);
      std::vector<Answer> answers;
      std::thread::id answeredOn;
      f.dispatcher.onMessage(kMain, json{{"cmd", cmd}, {"args", {{"how", c.how}}}}.dump(),
                             [&](bool ok, const std::string& t) {
                               answers.push_back({true, ok, t});
                               answeredOn = std::this_thread::get_id();
                             });
      // An inline command has answered by now, so the condition holds at once; a queued one needs
      // its answer run on this thread.
      ASSERT_TRUE(f.shell.drainUntil([&] { return !answers.empty(); }));
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answeredOn, std::this_thread::get_id()) << "answered off the UI thread";
      EXPECT_EQ(answers[0].ok, c.ok);
      if (c.ok) {
        EXPECT_EQ(answers[0].text, c.message);
      } else {
        EXPECT_EQ(answers[0].kind(), c.kind);
        // Only part of the message has to match, so this check does not pin the full wording.
        EXPECT_NE(answers[0].message().find(c.message), std::string::npos) << answers[0].text;
      }
    }
  }
  std::vector<std::string> late;
  f.dispatcher.onMessage(kMain, R"({"cmd":"async","args":{"how":"late"}})",
                         [&](bool, const std::string& t) { late.push_back(t); });
  f.shell.drain();
  // A success travels as JSON text, so the string first arrives with its quotes.
  EXPECT_EQ(late, std::vector<std::string>{"\"first\""});
}

TEST(Dispatcher, QueuedCommandsAnswerOnTheUiThreadInOrder) {
  Fixture f;
  SerialQueue queue;
  f.dispatcher.addQueued("slow", queue, [](const json& args, const Sender&) { return Outcome::success(args["n"]); });
  std::vector<std::string> answers;
  bool offUiThread = false;
  for (int n = 0; n < 5; ++n) {
    f.dispatcher.onMessage(kMain, json{{"cmd", "slow"}, {"args", {{"n", n}}}}.dump(), [&](bool, const std::string& t) {
      answers.push_back(t);
      // Or-ing keeps one answer from the wrong thread on record even when later ones arrive
      // correctly.
      offUiThread |= !f.shell.onUiThread();
    });
  }
  ASSERT_TRUE(f.shell.drainUntil([&] { return answers.size() == 5; }));
  EXPECT_EQ(answers, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_FALSE(offUiThread);
}

// A long message for a queued command (a group of catalog rows) is read on that
// command's worker, not on the UI thread: even a malformed one is answered only once the
// worker comes to it. It is refused there just as it would have been here.
TEST(Dispatcher, LongMessagesForQueuedCommandsAreReadOnTheirWorker) {
  Fixture f;
  SerialQueue queue;
  f.dispatcher.addQueued("store", queue,
                         [](const json& args, const Sender&) { return Outcome::success(args.at("rows").size()); });
  // Set only if the second cmd in the case "a second name" gets to choose the handler.
  bool otherRan = false;
  f.dispatcher.addInline("other", [&](const json&, const Sender&) {
    otherRan = true;
    return Outcome::success();
  });
  // If an assertion ends the test early, destroying the promise also wakes the waiting job, so the
  // worker is not left blocked.
  std::promise<void> release;
  // Holds the only worker: every store message sent below stays behind this job until release is
  // set.
  queue.push([held = release.get_future().share()] { held.wait(); });

  // Two strings of half the threshold each make rows alone longer than kReadOnWorkerBytes. The
  // array has two entries, which is why the whole message is answered with 2.
  const std::string rows = R"([")" + std::string(Dispatcher::kReadOnWorkerBytes / 2, 'a') + R"(",")" +
                           std::string(Dispatcher::kReadOnWorkerBytes / 2, 'b') + R"("])";
  // Left without its closing braces so that each case can end it differently. The case "too deep"
  // cuts rows off again and puts 70000 opening brackets in its place.
  const std::string store = R"({"cmd":"store","args":{"rows":)" + rows;
  struct Case {
    // An empty kind marks a case that succeeds; message then holds the expected answer text.
    std::string name, body, kind, message;
  } cases[] = {
      {"whole", store + "}}", "", "2"},
      {"cut short", store, "invalid_args", "malformed command message"},
      {"a second name", store + R"(},"cmd":"other"})", "invalid_args", "malformed command message"},
      {"arguments not an object", R"({"cmd":"store","args":)" + rows + "}", "invalid_args",
       "command arguments must be an object"},
      {"too deep", store.substr(0, store.size() - rows.size()) + std::string(70000, '[') + "}}", "invalid_args",
       "invalid args: the message nests deeper than 64 levels"},
  };
  // Sized before the loop because each callback keeps a reference to its element, and growing the
  // vector could move them.
  std::vector<Answer> answers(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A shorter body could be read on the UI thread, and the case would then say nothing about the
    // worker.
    ASSERT_GE(cases[i].body.size(), Dispatcher::kReadOnWorkerBytes) << cases[i].name;
    f.dispatcher.onMessage(kMain, cases[i].body, [&a = answers[i]](bool ok, const std::string& t) {
      a.called = true;
      a.ok = ok;
      a.text = t;
    });
  }
  // Both messages below are answered while the worker is still held. The refusal depends on the
  // sender alone, and echo is inline, so length by itself does not send a message to a worker.
  const Answer pane = f.send({"backoffice-pane", "https://localhost/en/dashboard"}, cases[0].body);
  EXPECT_TRUE(pane.called && !pane.ok && pane.kind() == "denied") << "the sender is checked at once: " << pane.text;
  const Answer echoed = f.send(kMain, R"({"cmd":"echo","args":{"rows":)" + rows + "}}");
  EXPECT_TRUE(echoed.called && echoed.ok)
      << "a command answered on the UI thread reads its message there: " << echoed.text.substr(0, 200);
  // Runs whatever has already been handed to the UI thread, so an answer still missing afterwards
  // is one the worker has not produced.
  f.shell.drain();
  for (const Answer& a : answers) EXPECT_FALSE(a.called) << "read before the worker came to it: " << a.text;

  release.set_value();
  ASSERT_TRUE(f.shell.drainUntil(
      [&] { return std::all_of(answers.begin(), answers.end(), [](const Answer& a) { return a.called; }); }));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (cases[i].kind.empty()) {
      EXPECT_TRUE(answers[i].ok) << answers[i].text;
      EXPECT_EQ(answers[i].text, cases[i].message);
    } else {
      EXPECT_FALSE(answers[i].ok);
      EXPECT_EQ(answers[i].kind(), cases[i].kind);
      EXPECT_EQ(answers[i].message(), cases[i].message);
    }
  }
  EXPECT_FALSE(otherRan) << "a name later in the message picked the handler";
  // The name is taken only when cmd comes first and holds no escape; otherwise the result is
  // empty.
  EXPECT_EQ(Dispatcher::leadingCommand(R"({"cmd":"a\"b","args":{}})"), "");
  EXPECT_EQ(Dispatcher::leadingCommand(R"({"args":{},"cmd":"store"})"), "");
}

// Copying or printing JSON recurses: a message nested 100,000 deep used to overflow the
// UI thread's stack. It is refused before anything walks it.
TEST(Dispatcher, DeepNestingIsRefusedBeforeAnythingWalksIt) {
  // Both kinds of bracket count as soon as they open, closed or not, but not inside strings.
  // Exactly 64 levels pass; one brace for the object holding "a" plus 64 more makes 65 and is
  // refused.
  struct Case {
    std::string text;
    bool deeper;
  } cases[] = {
      {std::string(64, '[') + std::string(64, ']'), false},
      {std::string(65, '[') + std::string(65, ']'), true},
      {"{\"a\":" + std::string(64, '{'), true},
      {"[\"" + std::string(100, '[') + "\"]", false},      // brackets inside a string
      {"[\"\\\"" + std::string(100, '[') + "\"]", false},  // after an escaped quote
      {std::string(100000, '['), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Dispatcher::nestsDeeperThan(c.text, Dispatcher::kMaxDepth), c.deeper) << c.text.substr(0, 80);
  }

  Fixture f;
  for (const std::size_t depth : {20000u, 100000u}) {
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    // The nesting sits inside an argument, then is the arguments, then is the whole message. This
    // fixture has no plugin:app|version and the bare array names no command, yet all three get the
    // depth refusal, so depth is checked before name and shape.
    for (const std::string& body : {R"({"cmd":"echo","args":{"x":)" + nested + "}}",
                                    R"({"cmd":"plugin:app|version","args":)" + nested + "}", nested}) {
      const Answer a = f.send(kMain, body);
      ASSERT_TRUE(a.called);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.kind(), "invalid_args");
      EXPECT_EQ(a.message(), "invalid args: the message nests deeper than 64 levels");
    }
  }
  // 60 arrays inside args inside the message make 62 levels, just under the limit, and must come
  // back whole.
  const json within = json::parse(std::string(60, '[') + std::string(60, ']'));
  const Answer echoed = f.send(kMain, json{{"cmd", "echo"}, {"args", {{"x", within}}}}.dump());
  EXPECT_TRUE(echoed.ok);
  EXPECT_EQ(json::parse(echoed.text)["x"], within);
}

TEST(Dispatcher, EventsReachOnlyListeningViewsAsInertText) {
  Fixture f;
  // The fixture registers only echo, so the event commands are the Dispatcher's own.
  EXPECT_TRUE(f.send(kMain, R"({"cmd":"plugin:event|listen","args":{"event":"thermal-width"}})").ok);
  f.dispatcher.emit("thermal-width", 58);
  f.dispatcher.emit("hide-dashboard", true);  // nobody listens
  ASSERT_EQ(f.shell.views["main"].scripts.size(), 1u);
  EXPECT_EQ(f.shell.views["main"].scripts[0], Dispatcher::eventScript("thermal-width", 58));
  EXPECT_TRUE(f.shell.views["backoffice-pane"].scripts.empty());

  // A payload that tries to close the call stays inside a string literal.
  const std::string script = Dispatcher::eventScript("x", "\");alert(1);//");
  // The payload is turned into JSON text, and that text is quoted once more. Its quote mark
  // becomes \" in the first step and \\\" in the second, so it cannot end the literal.
  EXPECT_EQ(script, R"(window.__orvaniEvent && window.__orvaniEvent("x", "\"\\\");alert(1);//\"");)");

  EXPECT_TRUE(f.send(kMain, R"({"cmd":"plugin:event|unlisten","args":{"event":"thermal-width"}})").ok);
  f.dispatcher.emit("thermal-width", 80);
  // The count stays at the one script from the first emit, as the view no longer listens.
  EXPECT_EQ(f.shell.views["main"].scripts.size(), 1u);
}

TEST(Dispatcher, PageEmitAndEmitToDeliverToListeners) {
  Fixture f;
  f.send(kMain, R"({"cmd":"plugin:event|listen","args":{"event":"ping"}})");
  EXPECT_TRUE(f.send(kMain, R"({"cmd":"plugin:event|emit","args":{"event":"ping","payload":{"a":1}}})").ok);
  EXPECT_TRUE(
      f.send(kMain, R"({"cmd":"plugin:event|emit_to","args":{"target":"main","event":"ping","payload":2}})").ok);
  // An unknown target is no failure: the command succeeds and delivers nothing, which is why three
  // sends leave two scripts.
  EXPECT_TRUE(
      f.send(kMain, R"({"cmd":"plugin:event|emit_to","args":{"target":"nobody","event":"ping","payload":3}})").ok);
  EXPECT_EQ(f.shell.views["main"].scripts.size(), 2u);
  const Answer missing = f.send(kMain, R"({"cmd":"plugin:event|listen","args":{}})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message(), "invalid args: event must be a string");
}

// An async command answers whenever and from wherever its work ends: the page hears the
// first answer, once, on the UI thread, and answers of other commands are not mixed up.
TEST(Dispatcher, AsyncAnswersFromOtherThreadsArriveOnceOnTheUiThread) {
  Fixture f;
  std::vector<std::thread> workers;
  f.dispatcher.addAsync("later", [&](json args, const Sender&, orvani::app::Respond respond) {
    // The thread outlives this handler call, so it takes n and respond by value and not by
    // reference.
    workers.emplace_back([n = args["n"].get<int>(), respond] {
      respond(n % 2 == 0 ? Outcome::success(n) : Outcome::failure(FailureKind::Io, "odd " + std::to_string(n)));
      respond(Outcome::success("again"));  // a second answer is never delivered
    });
  });
  struct Got {
    std::vector<std::string> texts;
    std::vector<bool> oks;
    bool offUiThread = false;
  };
  // The callbacks fill this without a lock, which works only because answers are delivered on the
  // UI thread. It is sized beforehand so that got[n] stays in place.
  std::vector<Got> got(6);
  for (int n = 0; n < 6; ++n) {
    f.dispatcher.onMessage(kMain, json{{"cmd", "later"}, {"args", {{"n", n}}}}.dump(),
                           [&, n](bool ok, const std::string& t) {
                             got[n].texts.push_back(t);
                             got[n].oks.push_back(ok);
                             got[n].offUiThread |= !f.shell.onUiThread();
                           });
  }
  // Once the threads have ended, every answer has been handed over, so a single drain delivers
  // them all.
  for (auto& w : workers) w.join();
  f.shell.drain();
  for (int n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(got[n].texts.size(), 1u);
    EXPECT_FALSE(got[n].offUiThread);
    EXPECT_EQ(got[n].oks[0], n % 2 == 0);
    if (n % 2 == 0) {
      EXPECT_EQ(got[n].texts[0], std::to_string(n));
    } else {
      EXPECT_EQ(json::parse(got[n].texts[0]), (json{{"kind", "io"}, {"message", "odd " + std::to_string(n)}}));
    }
  }
}

// A queued command's answer is held until the UI thread runs: nothing reaches the page
// from the worker itself, and what the handler saw are the page's arguments, whole.
TEST(Dispatcher, QueuedAnswersWaitForTheUiThreadAndCarryTheArgumentsWhole) {
  Fixture f;
  SerialQueue queue;
  // Atomic because the worker sets it and this thread reads it. answered can be a plain bool,
  // since its callback belongs on this thread.
  std::atomic<bool> ran{false};
  f.dispatcher.addQueued("size", queue, [&](const json& args, const Sender&) {
    ran = true;
    return Outcome::success(args["text"].get<std::string>().size());
  });
  const std::string text(1 << 20, 'z');
  bool answered = false;
  std::string answer;
  f.dispatcher.onMessage(kMain, json{{"cmd", "size"}, {"args", {{"text", text}}}}.dump(),
                         [&](bool, const std::string& t) {
                           answered = true;
                           answer = t;
                         });
  queue.stop();  // the worker has run and ended
  // Without this check, the next one would also pass if the handler had never run.
  EXPECT_TRUE(ran);
  EXPECT_FALSE(answered) << "answered off the UI thread";
  f.shell.drain();
  EXPECT_TRUE(answered);
  // The handler counts 1048576 bytes, so a text cut short on its way to the worker would show up
  // here.
  EXPECT_EQ(answer, std::to_string(text.size()));
}
