#include "back_office_pane.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>

namespace orvani::pane {

namespace {

// A path is steered as a JSON string literal, so nothing in it can end the call.
std::string literal(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

constexpr const char* kLoopEnded = "the counter is closing";

}  // namespace

std::string steerScript(const std::string& pathAndQuery) {
  return "(function (p) { if (location.pathname.indexOf('/desktop-bridge') !== -1) window.__orvaniNext = p; "
         "else if (window.__orvaniNavigate) window.__orvaniNavigate(p); else window.location.assign(p); })(" +
         literal(pathAndQuery) + ");";
}

std::string deferScript(const std::string& pathAndQuery) {
  return "(function (p) { if (location.pathname.indexOf('/desktop-bridge') !== -1) window.__orvaniNext = p; })(" +
         literal(pathAndQuery) + ");";
}

shell::Rect paneBoundsFor(const shell::Viewport& main, int topBand) {
  const double scale = main.scale > 0 ? main.scale : 1;
  const int width = static_cast<int>(std::floor(main.width / scale));
  const int height = static_cast<int>(std::floor(main.height / scale));
  const int top = std::clamp(topBand, 0, std::max(0, height));
  return {kSidebarWidth, top, std::max(0, width - kSidebarWidth), std::max(0, height - top)};
}

BackOfficePane::BackOfficePane(shell::Shell& shell, const AllowList& allowList, print::PrintPreview& preview,
                               std::atomic<bool>& paneVisible)
    : shell_(shell), allow_(allowList), preview_(preview), paneVisible_(paneVisible) {}

std::string BackOfficePane::onUi(const std::function<std::string()>& work) {
  std::string answer;
  if (!shell_.postAndWait([&] { answer = work(); })) return kLoopEnded;
  return answer;
}

std::optional<shell::Rect> BackOfficePane::paneBounds(std::string& error) const {
  const auto main = shell_.viewport(kMainLabel);
  if (!main) {
    error = "the size of the main window cannot be read";
    return std::nullopt;
  }
  return paneBoundsFor(*main, topBand_);
}

std::string BackOfficePane::createPane(const BackOfficeUrl& url, int x, bool visible) {
  std::string error;
  auto bounds = paneBounds(error);
  if (!bounds) return error;
  shell::ChildOptions o;
  o.label = kPaneLabel;
  o.parentWindow = kMainLabel;
  o.bounds = {x, bounds->y, bounds->width, bounds->height};
  o.visible = visible;
  o.userAgent = kPaneUserAgent;
  // Made empty, so its hooks are in place before the first address is looked at.
  if (!shell_.createChild(o)) return "the back-office pane cannot be opened";
  shell_.setPageLoadHook(kPaneLabel, [this](const std::string& loaded) { onPaneLoaded(loaded); });
  shell_.setLoadFailedHook(kPaneLabel, [this](const std::string& failed) { return onPaneLoadFailed(failed); });
  preview_.guard(kPaneLabel);
  shell_.setNewWindowHook(kPaneLabel, [this](const std::string& asked) { preview_.routeNewWindow(asked); });
  if (!shell_.navigate(kPaneLabel, url.text)) {
    shell_.close(kPaneLabel);
    return "the back-office pane cannot load the page";
  }
  return {};
}

std::string BackOfficePane::placeAndShowPane() {
  std::string error;
  auto bounds = paneBounds(error);
  if (!bounds) return error;
  if (!shell_.setBounds(kPaneLabel, *bounds)) return "the back-office pane cannot be placed";
  if (!shell_.show(kPaneLabel)) return "the back-office pane cannot be shown";
  return {};
}

std::string BackOfficePane::steerPane(const BackOfficeUrl& target, bool defer) {
  if (defer) {
    {
      std::lock_guard<std::mutex> lock(pendingMutex_);
      pendingTarget_ = target;
    }
    return shell_.evaluate(kPaneLabel, deferScript(target.pathAndQuery())) ? std::string()
                                                                           : "the back-office page cannot be steered";
  }
  takePendingTarget();  // a section asked for now wins over one that waited
  const std::string current = shell_.url(kPaneLabel);
  // A bridge page that is not loading any more would only take note of the target.
  const bool deadBridge = pathOf(current).find("/desktop-bridge") != std::string::npos;
  if (!current.empty() && allow_.allows(current) && !deadBridge && target.isDashboard()) {
    // The dashboard changes section itself, or reloads when it offers no way to.
    return shell_.evaluate(kPaneLabel, steerScript(target.pathAndQuery())) ? std::string()
                                                                           : "the back-office page cannot be steered";
  }
  return shell_.navigate(kPaneLabel, target.text) ? std::string() : "the back-office pane cannot load the page";
}

std::string BackOfficePane::withTarget(const std::string& url,
                                       const std::function<std::string(const BackOfficeUrl&)>& body) {
  std::string error;
  const auto target = allow_.check(url, error);
  if (!target) return error;  // refused before anything has changed
  std::lock_guard<std::mutex> lock(paneLock_);
  return onUi([&] { return body(*target); });
}

std::string BackOfficePane::show(const std::string& url) {
  return withTarget(url, [this](const BackOfficeUrl& target) -> std::string {
    std::string failure;
    if (!paneBounds(failure)) return failure;
    paneVisible_ = true;
    const bool isBridge = target.isBridge();
    if (isBridge) bridgeLoading_ = true;
    if (!shell_.exists(kPaneLabel)) {
      // A bridge signs the site in off screen; a section shows where it is made.
      return createPane(target, isBridge ? kOffScreenX : kSidebarWidth, !isBridge);
    }
    const bool busy = isBridge || bridgeLoading_;
    if (auto e = steerPane(target, busy && !isBridge); !e.empty()) return e;
    return busy ? std::string() : placeAndShowPane();
  });
}

std::string BackOfficePane::prepare(const std::string& url) {
  return withTarget(url, [this](const BackOfficeUrl& target) -> std::string {
    if (target.isBridge()) {
      bridgeLoading_ = true;
    } else if (bridgeLoading_) {
      return {};  // the bridge in progress is not disturbed
    }
    if (!shell_.exists(kPaneLabel)) return createPane(target, kOffScreenX, false);
    return shell_.navigate(kPaneLabel, target.text) ? std::string() : "the back-office pane cannot load the page";
  });
}

std::string BackOfficePane::hide() {
  return onUi([&]() -> std::string {
    if (shell_.exists(kPaneLabel) && !shell_.hide(kPaneLabel)) {
      auto at = shell_.bounds(kPaneLabel).value_or(shell::Rect{});
      at.x = kOffScreenX;
      at.y = 0;
      if (!shell_.setBounds(kPaneLabel, at)) return "the back-office pane cannot be hidden";
    }
    paneVisible_ = false;
    return {};
  });
}

void BackOfficePane::close() {
  paneVisible_ = false;
  std::lock_guard<std::mutex> lock(paneLock_);
  onUi([&]() -> std::string {
    takePendingTarget();
    bridgeLoading_ = false;
    if (shell_.exists(kPaneLabel) && !shell_.close(kPaneLabel)) shell_.hide(kPaneLabel);
    // Reading cookies answers later on this thread; the command does not wait for it.
    shell_.post([this] { clearBackOfficeCookies(); });
    preview_.closePreview();
    return {};
  });
}

void BackOfficePane::clearBackOfficeCookies() {
  shell_.cookies([this](bool ok, std::vector<shell::Cookie> cookies, const std::string& error) {
    if (!ok) {
      std::cerr << "[pane] reading cookies at sign-out failed: " << error << "\n";
      return;
    }
    for (const auto& c : cookies) {
      if (c.domain.empty() || !allow_.ownsCookieDomain(c.domain) || c.name == kKeptCookie) continue;
      shell_.deleteCookie(c, [](bool deleted, const std::string& why) {
        if (!deleted) std::cerr << "[pane] deleting a back-office cookie failed: " << why << "\n";
      });
    }
  });
}

void BackOfficePane::onPaneLoaded(const std::string& url) {
  // The bridge page is still at work; it moves on by itself.
  if (pathOf(url).find("/desktop-bridge") != std::string::npos) return;
  if (allow_.allows(url)) bridgeLoading_ = false;
  const std::optional<BackOfficeUrl> pending = takePendingTarget();
  if (pending && pending->pathAndQuery() != pathAndQueryOf(url)) steerPane(*pending, false);
  if (paneVisible_) placeAndShowPane();
}

bool BackOfficePane::onPaneLoadFailed(const std::string& url) {
  // A bridge page that never loaded will never land: without this the pane would wait
  // for it, and hold back every section asked for, until sign-out.
  if (pathOf(url).find("/desktop-bridge") == std::string::npos) return false;
  bridgeLoading_ = false;
  // Once the webview is done with the failed load; a load started inside its report
  // would be given up again.
  shell_.post([this] {
    if (const auto pending = takePendingTarget()) steerPane(*pending, false);
    if (paneVisible_) placeAndShowPane();
  });
  return true;
}

void BackOfficePane::onMainResized() {
  if (!paneVisible_ || !shell_.exists(kPaneLabel)) return;
  std::string error;
  if (auto bounds = paneBounds(error)) shell_.setBounds(kPaneLabel, *bounds);
}

void BackOfficePane::onTopBand(std::int64_t height) {
  topBand_ = static_cast<int>(std::clamp<std::int64_t>(height, 0, kMaxTopBand));
  onMainResized();
}

std::optional<BackOfficeUrl> BackOfficePane::takePendingTarget() {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  return std::exchange(pendingTarget_, std::nullopt);
}

std::optional<std::string> BackOfficePane::pendingTarget() const {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  if (!pendingTarget_) return std::nullopt;
  return pendingTarget_->text;
}

}  // namespace orvani::pane
