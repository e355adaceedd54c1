// The back-office pane: a second webview inside the main window, right of the sidebar,
// showing the shop's back-office site signed in with the counter's session.
//
// Threads: the commands (show, prepare, hide, close) come from a worker and do their
// work in one hop to the UI thread, so a command's reading of the pane's state and
// what it does about it can never interleave with a page-load handler. show, prepare
// and close also hold the pane lock for their whole body. The handlers run on the UI
// thread and never take that lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/config.hpp"
#include "back_office_url.hpp"
#include "print/print_preview.hpp"
#include "shell/shell.hpp"

namespace orvani::pane {

inline constexpr const char* kPaneLabel = "backoffice-pane";
inline constexpr const char* kMainLabel = app::kMainWindow;
// The last two tokens tell the site which desktop shell shows it and which version of
// the preference addresses that shell understands.
inline constexpr const char* kPaneUserAgent =
    "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko) OstrevinDesktopShell/0.2 OrvaniPrefs/1";
inline constexpr int kSidebarWidth = 248;
inline constexpr int kOffScreenX = -16000;
// The site's dashboard preference outlives a sign-out.
inline constexpr const char* kKeptCookie = "orvani_hide_dashboard";

// Scripts run in the pane's page; `pathAndQuery` goes in as a JSON string literal.
std::string steerScript(const std::string& pathAndQuery);
std::string deferScript(const std::string& pathAndQuery);

// The page's own band across the top of the window (the update notice) is never covered;
// a taller band than this is taken for a mistake and kept to it.
inline constexpr int kMaxTopBand = 200;
// The page says how tall that band is (0: none) with this event.
inline constexpr const char* kTopBandEvent = "top-band";

// Where the pane goes for a main window of this size: right of the sidebar, below the
// page's band at the top, down to the bottom, in logical pixels.
shell::Rect paneBoundsFor(const shell::Viewport& main, int topBand = 0);

class BackOfficePane {
 public:
  BackOfficePane(shell::Shell& shell, const AllowList& allowList, print::PrintPreview& preview,
                 std::atomic<bool>& paneVisible);

  // Commands. Each answers an empty text on success, else the failure.
  std::string show(const std::string& url);
  std::string prepare(const std::string& url);
  std::string hide();
  void close();

  // Handlers, on the UI thread.
  void onPaneLoaded(const std::string& url);
  // True when it was the bridge page: the pane moves on by itself.
  bool onPaneLoadFailed(const std::string& url);
  void onMainResized();
  // The page's band at the top changed height; the pane, when shown, moves below it.
  void onTopBand(std::int64_t height);

  bool bridgeLoading() const { return bridgeLoading_; }
  std::optional<std::string> pendingTarget() const;

 private:
  std::string onUi(const std::function<std::string()>& work);
  // Checks the address, then runs `body` on the UI thread under the pane lock.
  std::string withTarget(const std::string& url, const std::function<std::string(const BackOfficeUrl&)>& body);
  std::optional<shell::Rect> paneBounds(std::string& error) const;
  std::string createPane(const BackOfficeUrl& url, int x, bool visible);
  std::string placeAndShowPane();
  std::string steerPane(const BackOfficeUrl& target, bool defer);
  void clearBackOfficeCookies();
  std::optional<BackOfficeUrl> takePendingTarget();

  shell::Shell& shell_;
  const AllowList& allow_;
  print::PrintPreview& preview_;
  std::atomic<bool>& paneVisible_;
  std::atomic<bool> bridgeLoading_{false};
  std::atomic<int> topBand_{0};
  std::mutex paneLock_;
  mutable std::mutex pendingMutex_;
  std::optional<BackOfficeUrl> pendingTarget_;
};

}  // namespace orvani::pane
