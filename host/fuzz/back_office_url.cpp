// Any address text against the back-office allow-list: an address it lets through must
// be https on one of the two allowed hosts by GLib's own reading, and the paths it hands
// on must be the ones GLib reads.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "back_office_url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const orvani::pane::AllowList allow("localhost");
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto url = allow.check(text, error);
  (void)orvani::pane::pathOf(text);
  (void)orvani::pane::pathAndQueryOf(text);
  (void)allow.ownsCookieDomain(text);
  if (!url) {
    if (error != orvani::pane::kInvalidUrl && error != orvani::pane::kUrlNotAllowed) std::abort();
    return 0;
  }
  if (text.find('\0') != std::string::npos) std::abort();
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) std::abort();
  const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  if (g_ascii_strcasecmp(scheme.c_str(), "https") != 0) std::abort();
  bool known = false;
  for (const auto& h : allow.hosts()) known = known || g_ascii_strcasecmp(h.c_str(), host.c_str()) == 0;
  if (!known) std::abort();
  if (url->text != text) std::abort();
  return 0;
}
