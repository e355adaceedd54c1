// The print-preview window and the private addresses that back-office pages use to
// reach the counter: orvani-pref (two device preferences) and orvani-print (print this
// page). Such a navigation never happens; it becomes an event or a print. Everything
// here runs on the UI thread, in the webview's own callbacks.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/shell.hpp"

namespace orvani::print {

inline constexpr const char* kPreviewLabel = "print-preview";

// What an address about to load asks of the host.
struct PrivateRequest {
  enum class Kind {
    None,           // not a private address: the navigation goes on
    Swallow,        // a private address without a usable meaning: cancelled, nothing else
    HideDashboard,  // value: true or false
    ThermalWidth,   // value: 58 or 80
    Print,
  };
  Kind kind = Kind::None;
  nlohmann::json value;
};

PrivateRequest readPrivateUrl(const std::string& url);

using Emit = std::function<void(const std::string& event, const nlohmann::json& payload)>;
using PrintPage = std::function<void(const std::string& label)>;
using Allowed = std::function<bool(const std::string& url)>;

class PrintPreview {
 public:
  // allowed: which addresses may open in the preview; userAgent: the preview's;
  // emit: an event to every webview; print: prints a whole page of a view.
  PrintPreview(shell::Shell& shell, Allowed allowed, std::string userAgent, Emit emit, PrintPage print);

  // Answers whether the navigation of the view `label` to `url` may go on.
  bool interceptNavigation(const std::string& label, const std::string& url);
  // A page asked for a new window: allowed addresses open in the preview, and the
  // page's own popup never opens.
  void routeNewWindow(const std::string& url);
  // Shows the address in the preview window, made or reused; failures are dropped.
  void openPrintPreview(const std::string& url);
  // Puts a view under the interception, its own print included.
  void guard(const std::string& label);
  void closePreview();

 private:
  shell::Shell& shell_;
  Allowed allowed_;
  std::string userAgent_;
  Emit emit_;
  PrintPage print_;
};

}  // namespace orvani::print
