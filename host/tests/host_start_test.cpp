// The host's start-up wiring against the fake shell: the main window as the build asks
// for it, its handlers, the pane's resize handler, and the second start's hand-over.
#include <gtest/gtest.h>

#include <optional>

#include "app/host_wiring.hpp"
#include "shell/fake_shell.hpp"
#include "test_support.hpp"

using namespace orvani::app;
using orvani::shell::FakeShell;
using orvani::testing::TempDir;

namespace {

struct Start {
  TempDir dir;
  FakeShell shell;
  Config config = buildConfig({"", "", "https://www.orvani.test/en/dashboard", "orvani.test", "", "", false});
  HostParts parts{shell, config,
                  HostSetup{{dir.path / "store", dir.path / "web", dir.path / "pdf"},
                            {[](int) {}, [] { return std::string("not in tests"); }},
                            {},
                            SecretStore::Backend::File}};
};

}  // namespace

TEST(HostStart, TheMainWindowIsMadeAsTheBuildAsksWithItsHandlers) {
  Start s;
  ASSERT_TRUE(openMainWindow(s.shell, s.config, s.parts));
  ASSERT_TRUE(s.shell.exists("main"));
  const auto& main = s.shell.views["main"];
  EXPECT_EQ(main.title, "Orvani Counter");
  EXPECT_EQ(main.url, "app://localhost/index.html");
  EXPECT_EQ(main.bounds, (orvani::shell::Rect{0, 0, 1100, 750}));
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(main.userAgent, "");

  // The main view keeps to the carried pages: anything else would gain the channel.
  ASSERT_TRUE(s.shell.navHooks.count("main"));
  const struct {
    const char* url;
    bool allowed;
  } addresses[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"app://localhost", false},
      {"app://localhost.evil/index.html", false},
      {"https://www.orvani.test/en/dashboard", false},
      {"about:blank", false},
  };
  for (const auto& a : addresses) EXPECT_EQ(s.shell.navHooks["main"](a.url), a.allowed) << a.url;

  // The page's own window.print() prints the main view, without a dialog under tests.
  ASSERT_TRUE(s.shell.printHooks.count("main"));
  s.shell.printHooks["main"]();
  ASSERT_EQ(s.shell.prints.size(), 1u);
  EXPECT_NE(s.shell.prints[0].pdfPath.find((s.dir.path / "pdf").string()), std::string::npos);
}

// The pane follows the main window once the window exists; without one nothing is attached.
TEST(HostStart, ThePaneFollowsTheMainWindowOnlyWhenItExists) {
  for (const bool made : {true, false}) {
    SCOPED_TRACE(made ? "window made" : "window refused");
    Start s;
    s.shell.failing["createWindow main"] = !made;
    EXPECT_EQ(openMainWindow(s.shell, s.config, s.parts), made);
    EXPECT_EQ(s.shell.resizeHooks.count("main"), made ? 1u : 0u);
    if (!made) continue;

    s.parts.paneVisible = true;
    s.shell.createChild({"backoffice-pane", "main", "", {248, 0, 852, 750}, true, ""});
    s.shell.views["main"].bounds = {0, 0, 1300, 800};
    s.shell.resizeHooks["main"](1300, 800);
    EXPECT_EQ(s.shell.views["backoffice-pane"].bounds, (orvani::shell::Rect{248, 0, 1052, 800}));
  }
}

// A second start brings the window forward; a step that fails does not stop the next.
TEST(HostStart, ASecondStartBringsTheMainWindowForwardStepByStep) {
  const std::vector<std::string> steps = {"unminimize main", "show main", "focus main"};
  for (const std::string failing : {"", "unminimize main", "show main", "focus main"}) {
    SCOPED_TRACE(failing);
    Start s;
    ASSERT_TRUE(openMainWindow(s.shell, s.config, s.parts));
    s.shell.views["main"].minimized = true;
    s.shell.views["main"].visible = false;
    if (!failing.empty()) s.shell.failing[failing] = true;
    s.shell.calls.clear();
    bringForward(s.shell, "main");
    EXPECT_EQ(s.shell.calls, steps);
    EXPECT_EQ(s.shell.views["main"].minimized, failing == "unminimize main");
    EXPECT_EQ(s.shell.views["main"].visible, failing != "show main");
    EXPECT_EQ(s.shell.views["main"].focused, failing != "focus main");
  }
  FakeShell empty;
  bringForward(empty, "main");
  EXPECT_TRUE(empty.calls.empty());
}

// The page's messages reach the dispatcher once the channel is connected, from the main
// window only.
TEST(HostStart, TheChannelCarriesTheMainPagesMessagesOnly) {
  Start s;
  ASSERT_TRUE(openMainWindow(s.shell, s.config, s.parts));
  EXPECT_FALSE(s.shell.handler);
  connectChannel(s.shell, s.parts.dispatcher);
  ASSERT_TRUE(s.shell.handler);
  const struct {
    orvani::shell::Sender sender;
    bool ok;
  } cases[] = {
      {{"main", "app://localhost/index.html"}, true},
      {{"backoffice-pane", "https://www.orvani.test/en/dashboard"}, false},
      {{"main", "https://www.orvani.test/en/dashboard"}, false},
  };
  for (const auto& c : cases) {
    std::optional<std::pair<bool, std::string>> answer;
    s.shell.handler(c.sender, R"({"cmd":"plugin:app|name"})",
                    [&](bool ok, const std::string& text) { answer.emplace(ok, text); });
    ASSERT_TRUE(answer) << c.sender.label;
    EXPECT_EQ(answer->first, c.ok) << answer->second;
    if (c.ok) {
      EXPECT_EQ(answer->second, "\"Orvani\"");
    }
  }
}
