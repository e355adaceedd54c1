#include "print_preview.hpp"

#include <glib.h>

#include <memory>
#include <optional>

namespace orvani::print {

using nlohmann::json;

namespace {

struct UriUnref {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
struct GFree {
  void operator()(char* p) const { g_free(p); }
};

// The value of the first form pair with this key, in the order written.
std::optional<std::string> firstValue(const char* query, const char* key) {
  if (query == nullptr) return std::nullopt;
  GUriParamsIter iter;
  g_uri_params_iter_init(&iter, query, -1, "&", G_URI_PARAMS_WWW_FORM);
  for (;;) {
    char* k = nullptr;
    char* v = nullptr;
    if (!g_uri_params_iter_next(&iter, &k, &v, nullptr)) return std::nullopt;  // end, or a pair that does not decode
    std::unique_ptr<char, GFree> kk(k), vv(v);
    if (k == nullptr) return std::nullopt;
    if (std::string(k) == key) return std::string(v ? v : "");
  }
}

}  // namespace

PrivateRequest readPrivateUrl(const std::string& url) {
  PrivateRequest r;
  const char* scheme = g_uri_peek_scheme(url.c_str());  // interned, in lower case; null when none
  if (scheme == nullptr) return r;
  const std::string s = scheme;
  if (s == "orvani-print") {
    r.kind = PrivateRequest::Kind::Print;
    return r;
  }
  if (s != "orvani-pref") return r;
  r.kind = PrivateRequest::Kind::Swallow;
  std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr));
  if (!uri || g_uri_get_host(uri.get()) == nullptr) return r;
  const std::string host = g_uri_get_host(uri.get());
  const char* query = g_uri_get_query(uri.get());
  if (host == "hide-dashboard") {
    const auto on = firstValue(query, "on");
    if (on == "1" || on == "0") {
      r.kind = PrivateRequest::Kind::HideDashboard;
      r.value = *on == "1";
    }
  } else if (host == "thermal-width") {
    const auto w = firstValue(query, "w");
    if (w == "58" || w == "80") {
      r.kind = PrivateRequest::Kind::ThermalWidth;
      r.value = *w == "58" ? 58 : 80;
    }
  }
  return r;
}

PrintPreview::PrintPreview(shell::Shell& shell, Allowed allowed, std::string userAgent, Emit emit, PrintPage print)
    : shell_(shell),
      allowed_(std::move(allowed)),
      userAgent_(std::move(userAgent)),
      emit_(std::move(emit)),
      print_(std::move(print)) {}

bool PrintPreview::interceptNavigation(const std::string& label, const std::string& url) {
  const PrivateRequest r = readPrivateUrl(url);
  switch (r.kind) {
    case PrivateRequest::Kind::None:
      return true;
    case PrivateRequest::Kind::Swallow:
      return false;
    case PrivateRequest::Kind::HideDashboard:
      emit_("hide-dashboard", r.value);
      return false;
    case PrivateRequest::Kind::ThermalWidth:
      emit_("thermal-width", r.value);
      return false;
    case PrivateRequest::Kind::Print:
      // Not inside the webview's callback: the print runs from the UI thread's queue.
      shell_.post([print = print_, label] { print(label); });
      return false;
  }
  return false;
}

void PrintPreview::routeNewWindow(const std::string& url) {
  // Whatever was asked, the page's own popup is refused by the shell; an allowed address
  // opens in the preview once this callback has returned.
  if (!allowed_(url)) return;
  shell_.post([this, url] { openPrintPreview(url); });
}

void PrintPreview::openPrintPreview(const std::string& url) {
  if (shell_.exists(kPreviewLabel)) {
    if (shell_.navigate(kPreviewLabel, url)) shell_.focus(kPreviewLabel);
    return;
  }
  shell::WindowOptions o;
  o.label = kPreviewLabel;
  o.title = "Orvani";
  o.width = 480;
  o.height = 760;
  o.userAgent = userAgent_;
  o.ipc = false;
  // The shell refuses a second window of this label, so two racing requests make one.
  if (!shell_.createWindow(o)) return;
  guard(kPreviewLabel);
  shell_.navigate(kPreviewLabel, url);
}

void PrintPreview::guard(const std::string& label) {
  shell_.setNavigationHook(label, [this, label](const std::string& url) { return interceptNavigation(label, url); });
  shell_.setPrintHook(label, [print = print_, label] { print(label); });
}

void PrintPreview::closePreview() {
  if (shell_.exists(kPreviewLabel)) shell_.close(kPreviewLabel);
}

}  // namespace orvani::print
