/*
 * Turns page commands into calls on the pane, and the pane's text answers into outcomes. A command
 * runs on the queue's worker, where the pane hops to the UI thread and waits for the result. The
 * band event and the resize hook skip the queue and reach the pane directly. One allow-list serves
 * both pane and print preview, so they judge addresses alike.
 */
#include "back_office.hpp"

#include <cstdint>

namespace orvani::pane {

using nlohmann::json;

namespace {

// Failures are told apart by their exact text: "invalid url" gives InvalidArgs, while "the
// back-office pane cannot be hidden" falls through to Io.
app::Outcome answer(const std::string& failure) {
  if (failure.empty()) return app::Outcome::success();
  // The address checks are the caller's mistake or a refusal; anything else is the shell.
  const FailureKind kind = failure == kInvalidUrl      ? FailureKind::InvalidArgs
                           : failure == kUrlNotAllowed ? FailureKind::Denied
                                                       : FailureKind::Io;
  return app::Outcome::failure(kind, failure);
}

// Runs a command body on the worker; nothing may escape that thread.
template <typename F>
app::SyncHandler guarded(F body) {
  return [body](const json& args, const shell::Sender&) {
    try {
      return body(args);
    } catch (const std::exception& e) {
      return app::Outcome::failure(FailureKind::Internal, e.what());
    }
  };
}

// A missing or non-string url, such as 42, becomes empty text, which the allow-list refuses as
// invalid.
std::string urlArgument(const json& args) {
  auto it = args.find("url");
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

BackOffice::BackOffice(app::Dispatcher& dispatcher, shell::Shell& shell, print::PrintService& printer,
                       std::atomic<bool>& paneVisible, const std::string& domain)
    : shell_(shell),
      allow_(domain),
      preview_(
          shell, [this](const std::string& url) { return allow_.allows(url); }, kPaneUserAgent,
          [&dispatcher](const std::string& event, const json& payload) { dispatcher.emit(event, payload); },
          [&printer](const std::string& label) {
            std::string error;
            printer.printDocument(label, error);
          }),
      pane_(shell, allow_, preview_, paneVisible) {
  dispatcher.addQueued("show_back_office", queue_,
                       guarded([this](const json& a) { return answer(pane_.show(urlArgument(a))); }));
  dispatcher.addQueued("prepare_back_office", queue_,
                       guarded([this](const json& a) { return answer(pane_.prepare(urlArgument(a))); }));
  dispatcher.addQueued("hide_back_office", queue_, guarded([this](const json&) { return answer(pane_.hide()); }));
  dispatcher.addQueued("close_back_office", queue_, guarded([this](const json&) {
                         pane_.close();
                         return app::Outcome::success();
                       }));
  // Told on the UI thread, like a resize: the page's band at the top is for the page alone.
  dispatcher.onPageEvent(kTopBandEvent, [this](const json& height) {
    // Text or a fraction such as 12.5 leaves the band as it was; 100000 is clamped to 200 by the
    // pane.
    if (height.is_number_integer()) pane_.onTopBand(height.get<std::int64_t>());
  });
}

void BackOffice::attachToMainWindow() {
  if (!shell_.exists(kMainLabel)) return;
  // The reported size is ignored because the pane reads the viewport afresh, with its scale.
  shell_.setResizeHook(kMainLabel, [this](int, int) { pane_.onMainResized(); });
}

}  // namespace orvani::pane
