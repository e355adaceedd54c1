#include "print/print_preview.hpp"

#include <gtest/gtest.h>

#include "back_office_pane.hpp"
#include "shell/fake_shell.hpp"

using namespace orvani;
using nlohmann::json;
using print::kPreviewLabel;
using shell::FakeShell;

namespace {

struct Fixture {
  FakeShell shell;
  pane::AllowList allow{"orvani.pk"};
  std::vector<std::pair<std::string, json>> events;
  std::vector<std::string> printed;
  print::PrintPreview preview{shell, [this](const std::string& u) { return allow.allows(u); }, pane::kPaneUserAgent,
                              [this](const std::string& e, const json& p) { events.emplace_back(e, p); },
                              [this](const std::string& label) { printed.push_back(label); }};
  Fixture() {
    shell::WindowOptions main;
    main.label = "main";
    shell.createWindow(main);
  }
  size_t windows() const {
    size_t n = 0;
    for (const auto& [label, v] : shell.views) n += v.window ? 1 : 0;
    return n;
  }
};

}  // namespace

TEST(PrivateUrls, PreferencesBecomeEventsAndNeverLoad) {
  const struct {
    const char* url;
    bool goesOn;
    const char* event;  // nullptr: none
    json payload;
  } cases[] = {
      {"orvani-pref://thermal-width?w=58", false, "thermal-width", 58},
      {"orvani-pref://thermal-width?w=80", false, "thermal-width", 80},
      {"orvani-pref://thermal-width?x=1&w=80", false, "thermal-width", 80},  // other keys are skipped
      {"orvani-pref://thermal-width?w=60", false, nullptr, nullptr},
      {"orvani-pref://thermal-width?w=60&w=80", false, nullptr, nullptr},  // only the first w counts
      {"orvani-pref://thermal-width?w=58&w=60", false, "thermal-width", 58},
      {"orvani-pref://thermal-width?w=+58", false, nullptr, nullptr},
      {"orvani-pref://thermal-width", false, nullptr, nullptr},
      {"orvani-pref://hide-dashboard?on=1", false, "hide-dashboard", true},
      {"orvani-pref://hide-dashboard?on=0", false, "hide-dashboard", false},
      {"orvani-pref://hide-dashboard?on=true", false, nullptr, nullptr},
      {"ORVANI-PREF://hide-dashboard?on=1", false, "hide-dashboard", true},  // schemes are read in lower case
      {"orvani-pref://Hide-Dashboard?on=1", false, nullptr, nullptr},        // hosts are compared exactly
      {"orvani-pref://something", false, nullptr, nullptr},
      {"orvani-pref:thermal-width?w=58", false, nullptr, nullptr},
      {"orvani-pref://thermal-width?w=%ZZ", false, nullptr, nullptr},
      {"https://www.orvani.pk/en/dashboard", true, nullptr, nullptr},
      {"https://evil.example/orvani-pref://thermal-width?w=58", true, nullptr, nullptr},
      {"about:blank", true, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Fixture f;
    EXPECT_EQ(f.preview.interceptNavigation("backoffice-pane", c.url), c.goesOn) << c.url;
    if (c.event) {
      ASSERT_EQ(f.events.size(), 1u) << c.url;
      EXPECT_EQ(f.events[0].first, c.event) << c.url;
      EXPECT_EQ(f.events[0].second, c.payload) << c.url;
      EXPECT_TRUE(f.events[0].second.is_number() || f.events[0].second.is_boolean());
    } else {
      EXPECT_TRUE(f.events.empty()) << c.url;
    }
    f.shell.drain();
    EXPECT_TRUE(f.printed.empty()) << c.url;
  }
}

TEST(PrivateUrls, PrintPrintsTheViewItHappenedInAfterTheCallback) {
  Fixture f;
  EXPECT_FALSE(f.preview.interceptNavigation("print-preview", "orvani-print://page"));
  EXPECT_FALSE(f.preview.interceptNavigation("backoffice-pane", "orvani-print:anything?at=all"));
  EXPECT_TRUE(f.printed.empty());  // not inside the webview's callback
  f.shell.drain();
  EXPECT_EQ(f.printed, (std::vector<std::string>{"print-preview", "backoffice-pane"}));
  EXPECT_TRUE(f.events.empty());
}

TEST(PrintPreview, OnlyBackOfficeAddressesOpenAndInOneWindow) {
  Fixture f;
  for (const char* refused : {"http://www.orvani.pk/en/dashboard/reports/print", "https://evil.example/print",
                              "https://www.orvani.pk@evil.example/", "javascript:print()", ""}) {
    f.preview.routeNewWindow(refused);
    f.shell.drain();
    EXPECT_EQ(f.windows(), 1u) << refused;
  }

  const std::string report = "https://www.orvani.pk/en/dashboard/reports/print";
  f.preview.routeNewWindow(report);
  EXPECT_FALSE(f.shell.exists(kPreviewLabel));  // opened after the request has been answered
  f.shell.drain();
  ASSERT_TRUE(f.shell.exists(kPreviewLabel));
  const auto& w = f.shell.views.at(kPreviewLabel);
  EXPECT_TRUE(w.window);
  EXPECT_EQ(w.title, "Orvani");
  EXPECT_EQ(w.bounds, (shell::Rect{0, 0, 480, 760}));
  EXPECT_EQ(w.userAgent, pane::kPaneUserAgent);
  EXPECT_EQ(w.url, report);
  // Under the same interception, and its own print goes through the host.
  EXPECT_FALSE(f.shell.navHooks.at(kPreviewLabel)("orvani-pref://thermal-width?w=58"));
  EXPECT_EQ(f.events.size(), 1u);
  f.shell.printHooks.at(kPreviewLabel)();
  EXPECT_EQ(f.printed, std::vector<std::string>{kPreviewLabel});
  EXPECT_FALSE(f.shell.newWindowHooks.count(kPreviewLabel));

  // Two more requests, even racing ones, load into the same window and bring it forward.
  f.shell.views[kPreviewLabel].focused = false;
  f.preview.routeNewWindow(report + "?month=5");
  f.preview.routeNewWindow(report + "?month=6");
  f.shell.drain();
  EXPECT_EQ(f.windows(), 2u);
  EXPECT_EQ(f.shell.views.at(kPreviewLabel).url, report + "?month=6");
  EXPECT_TRUE(f.shell.views.at(kPreviewLabel).focused);
}

TEST(PrintPreview, FailuresAreDropped) {
  Fixture f;
  f.shell.failing["createWindow print-preview"] = true;
  f.preview.openPrintPreview("https://www.orvani.pk/x");
  EXPECT_FALSE(f.shell.exists(kPreviewLabel));
  f.shell.failing.clear();
  f.preview.openPrintPreview("https://www.orvani.pk/x");
  f.shell.failing["navigate print-preview"] = true;
  f.shell.views[kPreviewLabel].focused = false;
  f.preview.openPrintPreview("https://www.orvani.pk/y");
  EXPECT_EQ(f.shell.views.at(kPreviewLabel).url, "https://www.orvani.pk/x");
  EXPECT_FALSE(f.shell.views.at(kPreviewLabel).focused);
  f.preview.closePreview();
  EXPECT_FALSE(f.shell.exists(kPreviewLabel));
  f.preview.closePreview();  // nothing open: nothing happens
}
