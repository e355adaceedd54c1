#include "back_office_url.hpp"

#include <glib.h>

#include <memory>

namespace orvani::pane {

namespace {

struct UriUnref {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;
struct GFree {
  void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

// Components stay as written: the path handed to the page must be the one checked.
constexpr auto kFlags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS);

UriPtr parse(const std::string& text) {
  if (text.empty()) return nullptr;
  return UriPtr(g_uri_parse(text.c_str(), kFlags, nullptr));
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

// Printable ASCII only, no backslash: browsers read "\" as "/" and drop tabs and line
// breaks, the parser here does neither, so such a text could name two different places.
bool plainText(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x21 || c > 0x7e || c == '\\') return false;
  }
  return true;
}

// The parser decodes the host ("www%2Elocalhost" becomes "www.localhost"); an address
// counts only when its authority was written exactly as the parse reads it.
bool authorityWrittenPlainly(const std::string& text, GUri* uri) {
  GText authority(g_uri_join(kFlags, g_uri_get_scheme(uri), nullptr, g_uri_get_host(uri), g_uri_get_port(uri), "",
                             nullptr, nullptr));
  if (!authority) return false;
  const std::string a = authority.get();
  if (text.size() < a.size() || lower(text.substr(0, a.size())) != lower(a)) return false;
  if (text.size() == a.size()) return true;
  const char next = text[a.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace

AllowList::AllowList(std::string domain) {
  domain = lower(std::move(domain));
  if (!domain.empty()) hosts_ = {domain, "www." + domain};
}

std::optional<BackOfficeUrl> AllowList::check(const std::string& text, std::string& error) const {
  UriPtr uri = plainText(text) ? parse(text) : nullptr;
  if (!uri) {
    error = kInvalidUrl;
    return std::nullopt;
  }
  error = kUrlNotAllowed;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (scheme == nullptr || std::string(scheme) != "https" || host == nullptr) return std::nullopt;
  // A back-office address never carries credentials; "https://site@elsewhere" is a trick.
  if (g_uri_get_userinfo(uri.get()) != nullptr) return std::nullopt;
  const std::string h = lower(host);
  bool known = false;
  for (const auto& allowed : hosts_) known = known || h == allowed;
  if (!known || !authorityWrittenPlainly(text, uri.get())) return std::nullopt;
  BackOfficeUrl out;
  out.text = text;
  out.path = g_uri_get_path(uri.get());
  // "//elsewhere" as a path is another site to the page that is steered with it.
  if (out.path.rfind("//", 0) == 0) return std::nullopt;
  if (const char* q = g_uri_get_query(uri.get())) {
    out.query = q;
    out.hasQuery = true;
  }
  error.clear();
  return out;
}

bool AllowList::allows(const std::string& text) const {
  std::string error;
  return check(text, error).has_value();
}

bool AllowList::ownsCookieDomain(const std::string& cookieDomain) const {
  std::string d = lower(cookieDomain);
  d.erase(0, d.find_first_not_of('.'));
  if (d.empty()) return false;
  for (const auto& host : hosts_) {
    if (host == d) return true;
    // A cookie set for a parent domain reaches the host too.
    const std::string suffix = "." + d;
    if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  }
  return false;
}

std::string pathOf(const std::string& text) {
  UriPtr uri = parse(text);
  return uri ? g_uri_get_path(uri.get()) : std::string();
}

std::string pathAndQueryOf(const std::string& text) {
  UriPtr uri = parse(text);
  if (!uri) return {};
  std::string out = g_uri_get_path(uri.get());
  if (const char* q = g_uri_get_query(uri.get())) out += std::string("?") + q;
  return out;
}

}  // namespace orvani::pane
