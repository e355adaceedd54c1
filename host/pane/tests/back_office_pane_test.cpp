#include "back_office_pane.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "back_office.hpp"
#include "shell/fake_shell.hpp"

using namespace orvani;
using pane::kPaneLabel;
using shell::FakeShell;
using shell::Rect;

namespace {

const std::string kSite = "https://www.orvani.pk";
const std::string kBridge = kSite + "/en/desktop-bridge#access_token=a.b.c&refresh_token=r&next=%2Fen%2Fdashboard";
const std::string kDashboard = kSite + "/en/dashboard";
const std::string kInventory = kSite + "/en/dashboard/inventory";
const std::string kExpiry = kSite + "/en/dashboard/expiry?soon=1";

struct Fixture {
  FakeShell shell;
  std::atomic<bool> paneVisible{false};
  pane::AllowList allow{"orvani.pk"};
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::string> printed;
  print::PrintPreview preview{shell, [this](const std::string& u) { return allow.allows(u); }, pane::kPaneUserAgent,
                              [this](const std::string& e, const nlohmann::json& p) { events.emplace_back(e, p); },
                              [this](const std::string& label) { printed.push_back(label); }};
  pane::BackOfficePane pane{shell, allow, preview, paneVisible};

  explicit Fixture(int width = 1100, int height = 750, double scale = 1) {
    shell::WindowOptions main;
    main.label = "main";
    main.url = "app://localhost/index.html";
    main.width = width;
    main.height = height;
    shell.createWindow(main);
    shell.views["main"].scale = scale;
  }
  FakeShell::View& view() { return shell.views.at(kPaneLabel); }
  bool hasPane() const { return shell.views.count(kPaneLabel) != 0; }
  // The pane's page has finished loading this address.
  void landOn(const std::string& url) {
    view().url = url;
    shell.loadHooks.at(kPaneLabel)(url);
  }
  size_t count(const std::string& call) const { return std::count(shell.calls.begin(), shell.calls.end(), call); }
};

}  // namespace

TEST(PaneBounds, RightOfTheSidebarInLogicalPixels) {
  const struct {
    int width, height;
    double scale;
    Rect expected;
  } cases[] = {
      {1100, 750, 1, {248, 0, 852, 750}},
      {1650, 1125, 1.5, {248, 0, 852, 750}},  // 150 %: physical pixels are divided first
      {960, 640, 1, {248, 0, 712, 640}},      // the smallest main window
      {1440, 960, 1.5, {248, 0, 712, 640}},
      {2200, 1500, 2, {248, 0, 852, 750}},
      {200, 640, 1, {248, 0, 0, 640}},  // narrower than the sidebar: no width, never negative
      {248, 640, 1, {248, 0, 0, 640}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pane::paneBoundsFor({c.width, c.height, c.scale}), c.expected) << c.width << "x" << c.height;
    // The same through the command, with the fake reporting physical pixels.
    Fixture f(static_cast<int>(c.width / c.scale), static_cast<int>(c.height / c.scale), c.scale);
    ASSERT_EQ(f.pane.show(kInventory), "");
    EXPECT_EQ(f.view().bounds, c.expected);
  }
}

TEST(BackOfficePane, ASectionShowsAtOnceAsAChildOfMainWithTheSitesUserAgent) {
  Fixture f;
  ASSERT_EQ(f.pane.show(kInventory), "");
  ASSERT_TRUE(f.hasPane());
  EXPECT_EQ(f.view().parent, "main");
  EXPECT_TRUE(f.view().visible);
  EXPECT_EQ(f.view().bounds, (Rect{248, 0, 852, 750}));
  EXPECT_EQ(f.view().url, kInventory);
  EXPECT_EQ(f.view().userAgent, pane::kPaneUserAgent);
  EXPECT_EQ(std::string(pane::kPaneUserAgent).size(), 89u);
  EXPECT_TRUE(f.paneVisible);
  // The hooks were in place before the first address was loaded.
  EXPECT_TRUE(f.shell.navHooks.count(kPaneLabel));
  EXPECT_TRUE(f.shell.newWindowHooks.count(kPaneLabel));
  EXPECT_TRUE(f.shell.printHooks.count(kPaneLabel));
  auto created = std::find(f.shell.calls.begin(), f.shell.calls.end(), "createChild backoffice-pane");
  auto loaded = std::find(f.shell.calls.begin(), f.shell.calls.end(), "navigate backoffice-pane");
  EXPECT_LT(created, loaded);
}

TEST(BackOfficePane, RefusedAddressesChangeNothing) {
  Fixture f;
  EXPECT_EQ(f.pane.show("http://www.orvani.pk/en/dashboard"), "back office url not allowed");
  EXPECT_EQ(f.pane.show("https://www.orvani.pk@evil.example/en/dashboard"), "back office url not allowed");
  EXPECT_EQ(f.pane.prepare("dashboard"), "invalid url");
  EXPECT_EQ(f.pane.show(""), "invalid url");
  EXPECT_FALSE(f.hasPane());
  EXPECT_FALSE(f.paneVisible);
  EXPECT_FALSE(f.pane.bridgeLoading());
}

TEST(BackOfficePane, PreparedBridgeThenASectionBeforeItLands) {
  Fixture f;
  ASSERT_EQ(f.pane.prepare(kBridge), "");
  // Off screen and hidden while the site signs in.
  EXPECT_EQ(f.view().bounds, (Rect{-16000, 0, 852, 750}));
  EXPECT_FALSE(f.view().visible);
  EXPECT_EQ(f.view().url, kBridge);
  EXPECT_TRUE(f.pane.bridgeLoading());
  EXPECT_FALSE(f.paneVisible);

  // A plain prepare does not disturb the bridge.
  const auto callsBefore = f.shell.calls.size();
  ASSERT_EQ(f.pane.prepare(kDashboard), "");
  EXPECT_EQ(f.shell.calls.size(), callsBefore);

  // The section waits: the bridge page is told where to go next, nothing is shown.
  ASSERT_EQ(f.pane.show(kInventory), "");
  EXPECT_TRUE(f.paneVisible);
  EXPECT_FALSE(f.view().visible);
  EXPECT_EQ(f.view().url, kBridge);
  ASSERT_EQ(f.view().scripts.size(), 1u);
  EXPECT_EQ(f.view().scripts[0],
            "(function (p) { if (location.pathname.indexOf('/desktop-bridge') !== -1) window.__orvaniNext = p; "
            "})(\"/en/dashboard/inventory\");");
  EXPECT_EQ(f.pane.pendingTarget(), kInventory);

  // The bridge page itself finishing changes nothing.
  f.landOn(kSite + "/en/desktop-bridge");
  EXPECT_FALSE(f.view().visible);
  EXPECT_TRUE(f.pane.bridgeLoading());

  // The site lands on the dashboard (it missed __orvaniNext): steered to the section, shown.
  f.landOn(kDashboard);
  EXPECT_FALSE(f.pane.bridgeLoading());
  EXPECT_EQ(f.pane.pendingTarget(), std::nullopt);
  ASSERT_EQ(f.view().scripts.size(), 2u);
  EXPECT_NE(f.view().scripts[1].find("window.__orvaniNavigate(p)"), std::string::npos);
  EXPECT_NE(f.view().scripts[1].find("(\"/en/dashboard/inventory\");"), std::string::npos);
  EXPECT_TRUE(f.view().visible);
  EXPECT_EQ(f.view().bounds, (Rect{248, 0, 852, 750}));
}

TEST(BackOfficePane, ABridgeThatLandsOnTheAskedSectionIsOnlyShown) {
  Fixture f;
  ASSERT_EQ(f.pane.prepare(kBridge), "");
  ASSERT_EQ(f.pane.show(kExpiry), "");
  f.landOn(kExpiry + "#ignored-fragment");
  EXPECT_EQ(f.view().scripts.size(), 1u);  // the defer script only
  EXPECT_EQ(f.count("navigate backoffice-pane"), 1u);
  EXPECT_TRUE(f.view().visible);
}

TEST(BackOfficePane, ShowWhileABridgeLoadsWithoutAPaneMakesItOffScreen) {
  Fixture f;
  ASSERT_EQ(f.pane.show(kBridge), "");
  EXPECT_FALSE(f.view().visible);
  EXPECT_EQ(f.view().bounds.x, -16000);
  EXPECT_TRUE(f.paneVisible);
  // A later page is not a back-office one: the bridge still counts as landed only on the site.
  f.landOn("https://accounts.example/login");
  EXPECT_TRUE(f.pane.bridgeLoading());
  EXPECT_TRUE(f.view().visible);  // wanted on screen, so the pane shows what it has
  f.landOn(kDashboard);
  EXPECT_FALSE(f.pane.bridgeLoading());
}

TEST(BackOfficePane, ABridgeThatNeverLoadsDoesNotHoldTheSectionsBack) {
  Fixture f;
  ASSERT_EQ(f.pane.prepare(kBridge), "");
  ASSERT_EQ(f.pane.show(kInventory), "");
  EXPECT_FALSE(f.view().visible);
  EXPECT_TRUE(f.shell.loadFailedHooks.at(kPaneLabel)(kBridge));  // no error page of the webview's own
  EXPECT_FALSE(f.pane.bridgeLoading());
  // The section loads once the webview is done with the failed load.
  EXPECT_EQ(f.view().url, kBridge);
  f.shell.drain();
  EXPECT_EQ(f.pane.pendingTarget(), std::nullopt);
  EXPECT_EQ(f.view().url, kInventory);  // loaded in full: the site signs in or says why not
  EXPECT_TRUE(f.view().visible);
  EXPECT_EQ(f.view().bounds.x, 248);
  // The failed page's own end of loading, which follows, changes nothing more.
  f.shell.loadHooks.at(kPaneLabel)(kBridge);
  EXPECT_EQ(f.view().url, kInventory);
  EXPECT_EQ(f.count("navigate backoffice-pane"), 2u);

  // A section asked for meanwhile wins over the one that waited.
  Fixture h;
  ASSERT_EQ(h.pane.prepare(kBridge), "");
  ASSERT_EQ(h.pane.show(kInventory), "");
  h.shell.loadFailedHooks.at(kPaneLabel)(kBridge);
  ASSERT_EQ(h.pane.show(kExpiry), "");
  h.shell.drain();
  EXPECT_EQ(h.view().url, kExpiry);
  EXPECT_EQ(h.view().scripts.size(), 1u);  // the defer script only: inventory is not steered to

  // Any other page that fails is left to the usual end of loading.
  Fixture g;
  ASSERT_EQ(g.pane.prepare(kBridge), "");
  ASSERT_EQ(g.pane.show(kInventory), "");
  EXPECT_FALSE(g.shell.loadFailedHooks.at(kPaneLabel)(kDashboard));
  EXPECT_TRUE(g.pane.bridgeLoading());
  EXPECT_EQ(g.pane.pendingTarget(), kInventory);
}

TEST(BackOfficePane, SteersADashboardPageAndLoadsEverythingElse) {
  const struct {
    std::string showing;  // the pane's current address
    std::string target;
    bool steered;
  } cases[] = {
      {kDashboard, kInventory, true},
      {kInventory, kExpiry, true},
      {kSite + "/en/login?next=%2Fen", kInventory, true},  // any back-office page: the script decides
      {"https://accounts.example/en/dashboard", kInventory, false},
      {"", kInventory, false},                             // address unreadable
      {kDashboard, kSite + "/en/settings-legacy", false},  // no "/dashboard" in the target
      {kDashboard, kBridge, false},                        // a new bridge always loads fully
      {kSite + "/en/desktop-bridge", kInventory, false},   // a bridge that stopped would only take note
  };
  for (const auto& c : cases) {
    Fixture f;
    ASSERT_EQ(f.pane.show(kDashboard), "");
    f.landOn(c.showing);
    f.shell.calls.clear();
    f.view().scripts.clear();
    ASSERT_EQ(f.pane.show(c.target), "") << c.target;
    EXPECT_EQ(f.count("navigate backoffice-pane"), c.steered ? 0u : 1u) << c.showing << " -> " << c.target;
    EXPECT_EQ(f.view().scripts.size(), c.steered ? 1u : 0u) << c.showing << " -> " << c.target;
    if (c.steered) {
      std::string error;
      EXPECT_EQ(f.view().scripts[0], pane::steerScript(f.allow.check(c.target, error)->pathAndQuery()));
    }
  }
}

TEST(BackOfficePane, ScriptsCarryThePathAsAJsonLiteral) {
  EXPECT_EQ(pane::steerScript("/en/dashboard/x?a=1"),
            "(function (p) { if (location.pathname.indexOf('/desktop-bridge') !== -1) window.__orvaniNext = p; "
            "else if (window.__orvaniNavigate) window.__orvaniNavigate(p); else window.location.assign(p); "
            "})(\"/en/dashboard/x?a=1\");");
  // Quotes, backslashes and line breaks cannot end the call.
  const std::string hostile = pane::deferScript("/a\");alert(1);//\\\n\u2028");
  EXPECT_NE(hostile.find(R"(("/a\");alert(1);//\\\n)"), std::string::npos) << hostile;
}

TEST(BackOfficePane, HideKeepsThePaneAndResizeLeavesAHiddenPaneAlone) {
  Fixture f;
  ASSERT_EQ(f.pane.show(kInventory), "");
  ASSERT_EQ(f.pane.hide(), "");
  EXPECT_FALSE(f.paneVisible);
  EXPECT_FALSE(f.view().visible);
  EXPECT_TRUE(f.hasPane());

  f.shell.views["main"].bounds = {0, 0, 1400, 900};
  f.pane.onMainResized();
  EXPECT_EQ(f.view().bounds, (Rect{248, 0, 852, 750}));
  EXPECT_FALSE(f.view().visible);

  // Shown again it takes the window's size of now, and then follows it.
  ASSERT_EQ(f.pane.show(kExpiry), "");
  EXPECT_EQ(f.view().bounds, (Rect{248, 0, 1152, 900}));
  EXPECT_TRUE(f.view().visible);
  f.shell.views["main"].bounds = {0, 0, 1000, 700};
  f.pane.onMainResized();
  EXPECT_EQ(f.view().bounds, (Rect{248, 0, 752, 700}));
}

TEST(BackOfficePane, HideFallsBackToOffScreenAndReportsASecondFailure) {
  Fixture f;
  ASSERT_EQ(f.pane.show(kInventory), "");
  f.shell.failing["hide backoffice-pane"] = true;
  ASSERT_EQ(f.pane.hide(), "");
  EXPECT_EQ(f.view().bounds, (Rect{-16000, 0, 852, 750}));
  EXPECT_FALSE(f.paneVisible);

  ASSERT_EQ(f.pane.show(kInventory), "");
  f.shell.failing["setBounds backoffice-pane"] = true;
  EXPECT_EQ(f.pane.hide(), "the back-office pane cannot be hidden");
  EXPECT_TRUE(f.paneVisible);  // left as it was

  Fixture empty;  // nothing to hide is no failure
  EXPECT_EQ(empty.pane.hide(), "");
}

TEST(BackOfficePane, FailuresOfTheShellAreAnswered) {
  Fixture f;
  f.shell.failingViewport = true;
  EXPECT_EQ(f.pane.show(kInventory), "the size of the main window cannot be read");
  EXPECT_FALSE(f.paneVisible);
  EXPECT_EQ(f.pane.prepare(kBridge), "the size of the main window cannot be read");
  f.shell.failingViewport = false;

  Fixture g;
  g.shell.failing["createChild backoffice-pane"] = true;
  EXPECT_EQ(g.pane.show(kInventory), "the back-office pane cannot be opened");
  EXPECT_TRUE(g.paneVisible);  // the interface still wants it

  Fixture h;
  ASSERT_EQ(h.pane.show(kDashboard), "");
  h.shell.failing["evaluate backoffice-pane"] = true;
  h.landOn(kDashboard);
  EXPECT_EQ(h.pane.show(kInventory), "the back-office page cannot be steered");
}

TEST(BackOfficePane, CloseClearsTheSitesCookiesButThePreference) {
  Fixture f;
  ASSERT_EQ(f.pane.prepare(kBridge), "");
  ASSERT_EQ(f.pane.show(kInventory), "");
  f.preview.openPrintPreview(kSite + "/en/dashboard/reports/print");
  ASSERT_TRUE(f.shell.exists("print-preview"));
  f.shell.cookieJar = {
      {"orvani_bo_session", "s1", ".orvani.pk", "/"},        // leading dot: the whole domain
      {"csrf", "c1", "www.orvani.pk", "/en"},                // the www. host itself
      {"orvani_hide_dashboard", "1", "www.orvani.pk", "/"},  // the site's preference stays
      {"theme", "dark", "orvani.pk", "/"},
      {"orvani_bo_session", "x", "evilorvani.pk", "/"},  // another site with a similar name
      {"sid", "y", "accounts.example", "/"},
      {"local", "z", "", "/"},  // no domain: left alone
  };
  f.pane.close();
  EXPECT_FALSE(f.paneVisible);
  EXPECT_FALSE(f.hasPane());
  EXPECT_FALSE(f.shell.exists("print-preview"));
  EXPECT_FALSE(f.pane.bridgeLoading());
  EXPECT_EQ(f.pane.pendingTarget(), std::nullopt);
  // The clean-up runs after the command has answered.
  EXPECT_EQ(f.shell.cookieJar.size(), 7u);
  f.shell.drain();
  std::vector<std::string> left;
  for (const auto& c : f.shell.cookieJar) left.push_back(c.name + "@" + c.domain);
  EXPECT_EQ(left, (std::vector<std::string>{"orvani_hide_dashboard@www.orvani.pk", "orvani_bo_session@evilorvani.pk",
                                            "sid@accounts.example", "local@"}));
}

TEST(BackOfficePane, CookieCleanUpFailuresAreLoggedAndTheRestGoesOn) {
  Fixture f;
  f.shell.cookieJar = {{"a", "1", ".orvani.pk", "/"}, {"b", "2", "orvani.pk", "/"}};
  f.shell.cookieDeleteErrors["a"] = "store is busy";
  testing::internal::CaptureStderr();
  f.pane.close();  // no pane at all: the clean-up still runs
  f.shell.drain();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[pane] deleting a back-office cookie failed: store is busy\n");
  ASSERT_EQ(f.shell.cookieJar.size(), 1u);
  EXPECT_EQ(f.shell.cookieJar[0].name, "a");

  f.shell.cookieReadError = "no network process";
  testing::internal::CaptureStderr();
  f.pane.close();
  f.shell.drain();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[pane] reading cookies at sign-out failed: no network process\n");
}

TEST(BackOfficePane, CloseThatCannotCloseHides) {
  Fixture f;
  ASSERT_EQ(f.pane.show(kInventory), "");
  f.shell.failing["close backoffice-pane"] = true;
  f.pane.close();
  EXPECT_TRUE(f.hasPane());
  EXPECT_FALSE(f.view().visible);
}

namespace {

struct Host {
  FakeShell shell;
  app::Dispatcher dispatcher{shell, "app://localhost"};
  print::PrintService printer{shell, ""};
  std::atomic<bool> paneVisible{false};
  std::unique_ptr<pane::BackOffice> backOffice;
  Host() {
    shell::WindowOptions main;
    main.label = "main";
    main.url = "app://localhost/index.html";
    main.width = 1100;
    main.height = 750;
    shell.createWindow(main);
    backOffice = std::make_unique<pane::BackOffice>(dispatcher, shell, printer, paneVisible, "orvani.pk");
    backOffice->attachToMainWindow();
  }
  // A command from the main window's page; the answer comes from the pane's worker.
  std::pair<bool, std::string> send(const std::string& cmd, const nlohmann::json& args,
                                    const shell::Sender& from = {"main", "app://localhost/index.html"}) {
    // The answer is delivered on the UI thread: run it here until it has come.
    std::optional<std::pair<bool, std::string>> answer;
    dispatcher.onMessage(from, nlohmann::json({{"cmd", cmd}, {"args", args}}).dump(),
                         [&answer](bool ok, const std::string& text) { answer.emplace(ok, text); });
    EXPECT_TRUE(shell.drainUntil([&answer] { return answer.has_value(); }));
    return answer.value_or(std::make_pair(false, std::string("no answer")));
  }
};

}  // namespace

TEST(BackOffice, TheFourCommandsByNameFromTheMainPageOnly) {
  Host h;
  EXPECT_EQ(h.send("show_back_office", {{"url", kInventory}}), std::make_pair(true, std::string("null")));
  EXPECT_TRUE(h.paneVisible);
  EXPECT_EQ(h.send("show_back_office", {{"url", 42}}),
            std::make_pair(false, failureText(FailureKind::InvalidArgs, "invalid url")));
  EXPECT_EQ(h.send("prepare_back_office", nlohmann::json::object()),
            std::make_pair(false, failureText(FailureKind::InvalidArgs, "invalid url")));
  // The pane's own page has no say.
  EXPECT_EQ(h.send("hide_back_office", nlohmann::json::object(), {"backoffice-pane", kInventory}),
            std::make_pair(false, failureText(FailureKind::Denied, "command hide_back_office not allowed")));
  EXPECT_TRUE(h.paneVisible);
  EXPECT_EQ(h.send("hide_back_office", nlohmann::json::object()).first, true);
  EXPECT_FALSE(h.paneVisible);
  // The resize handler was attached at start.
  ASSERT_EQ(h.send("show_back_office", {{"url", kExpiry}}).first, true);
  h.shell.views["main"].bounds = {0, 0, 1300, 800};
  h.shell.resizeHooks.at("main")(1300, 800);
  EXPECT_EQ(h.shell.views.at(kPaneLabel).bounds, (Rect{248, 0, 1052, 800}));
  EXPECT_EQ(h.send("close_back_office", nlohmann::json::object()), std::make_pair(true, std::string("null")));
  EXPECT_FALSE(h.shell.exists(kPaneLabel));
}

// The page's band at the top (the update notice) is never under the pane: the page says
// its height through the event channel and the pane, shown or shown later, sits below it.
TEST(BackOffice, ThePaneLeavesThePagesTopBandUncovered) {
  Host h;
  ASSERT_EQ(h.send("show_back_office", {{"url", kInventory}}).first, true);
  EXPECT_EQ(h.shell.views.at(kPaneLabel).bounds, (Rect{248, 0, 852, 750}));
  const struct {
    nlohmann::json height;
    Rect bounds;
  } cases[] = {
      {31, {248, 31, 852, 719}},      {0, {248, 0, 852, 750}},
      {-8, {248, 0, 852, 750}},        // never above the window
      {100000, {248, 200, 852, 550}},  // kept to the largest band there is
      {"31", {248, 200, 852, 550}},    // not a height: nothing changes
      {12.5, {248, 200, 852, 550}},   {nlohmann::json(), {248, 200, 852, 550}},
      {44, {248, 44, 852, 706}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height.dump());
    EXPECT_EQ(h.send("plugin:event|emit", {{"event", "top-band"}, {"payload", c.height}}).first, true);
    EXPECT_EQ(h.shell.views.at(kPaneLabel).bounds, c.bounds);
  }
  // Followed on resizes, left alone while hidden, and taken up again when shown.
  h.shell.views["main"].bounds = {0, 0, 1300, 800};
  h.shell.resizeHooks.at("main")(1300, 800);
  EXPECT_EQ(h.shell.views.at(kPaneLabel).bounds, (Rect{248, 44, 1052, 756}));
  ASSERT_EQ(h.send("hide_back_office", nlohmann::json::object()).first, true);
  const Rect hidden = h.shell.views.at(kPaneLabel).bounds;
  h.send("plugin:event|emit", {{"event", "top-band"}, {"payload", 0}});
  EXPECT_EQ(h.shell.views.at(kPaneLabel).bounds, hidden);
  ASSERT_EQ(h.send("show_back_office", {{"url", kExpiry}}).first, true);
  EXPECT_EQ(h.shell.views.at(kPaneLabel).bounds, (Rect{248, 0, 1052, 800}));

  // A pane made while the band shows starts below it.
  ASSERT_EQ(h.send("close_back_office", nlohmann::json::object()).first, true);
  h.send("plugin:event|emit", {{"event", "top-band"}, {"payload", 30}});
  ASSERT_EQ(h.send("show_back_office", {{"url", kInventory}}).first, true);
  EXPECT_EQ(h.shell.views.at(kPaneLabel).bounds, (Rect{248, 30, 1052, 770}));
}
