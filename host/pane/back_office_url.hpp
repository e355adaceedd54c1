// Which addresses belong to the back office. Every decision here rests on GLib's URI
// parser: the pane loads what passes, and a page in it is steered by the path taken
// from the parse, so a look-alike that slips through would carry the session away.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvani::pane {

inline constexpr const char* kInvalidUrl = "invalid url";
inline constexpr const char* kUrlNotAllowed = "back office url not allowed";

// An address that passed the allow-list.
struct BackOfficeUrl {
  std::string text;   // as given; this is what the pane loads
  std::string path;   // as written (percent-encoding kept)
  std::string query;  // as written; empty without one
  bool hasQuery = false;

  // The sign-in hand-over page, whose fragment carries the session's tokens.
  bool isBridge() const { return path.find("/desktop-bridge") != std::string::npos; }
  bool isDashboard() const { return path.find("/dashboard") != std::string::npos; }
  std::string pathAndQuery() const { return hasQuery ? path + "?" + query : path; }
};

class AllowList {
 public:
  // domain: the back-office domain; it and its "www." form are the two allowed hosts.
  // An empty domain (a build without a back office) allows nothing.
  explicit AllowList(std::string domain);

  // The parsed address, or nothing with `error` set to kInvalidUrl or kUrlNotAllowed.
  std::optional<BackOfficeUrl> check(const std::string& text, std::string& error) const;
  bool allows(const std::string& text) const;

  // Whether a cookie of this domain belongs to one of the back-office hosts.
  bool ownsCookieDomain(const std::string& cookieDomain) const;

  const std::vector<std::string>& hosts() const { return hosts_; }

 private:
  std::vector<std::string> hosts_;
};

// The path of any absolute address as written; empty when the text does not parse.
std::string pathOf(const std::string& text);
// Path, then "?" and the query when there is one, of any absolute address (the
// fragment left out); empty when the text does not parse.
std::string pathAndQueryOf(const std::string& text);

}  // namespace orvani::pane
