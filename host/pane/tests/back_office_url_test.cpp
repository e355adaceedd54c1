#include "back_office_url.hpp"

#include <gtest/gtest.h>

using orvani::pane::AllowList;
using orvani::pane::kInvalidUrl;
using orvani::pane::kUrlNotAllowed;

namespace {

constexpr const char* kAllowed = "";

struct Case {
  const char* url;
  const char* error;  // kAllowed: passes
};

}  // namespace

TEST(AllowList, OnlyHttpsOnTheTwoConfiguredHosts) {
  const AllowList allow("orvani.pk");
  const Case cases[] = {
      {"https://orvani.pk/en/dashboard", kAllowed},
      {"https://www.orvani.pk/en/dashboard/inventory?q=panadol#top", kAllowed},
      {"https://www.orvani.pk:8443/en/desktop-bridge#access_token=a&next=%2Fen", kAllowed},
      {"HTTPS://WWW.ORVANI.PK/en/dashboard", kAllowed},  // case does not make another host
      {"https://www.orvani.pk", kAllowed},
      {"https://www.orvani.pk?x=1", kAllowed},
      // other schemes
      {"http://www.orvani.pk/en/dashboard", kUrlNotAllowed},
      {"javascript:alert(1)", kUrlNotAllowed},
      {"file:///etc/passwd", kUrlNotAllowed},
      {"data:text/html,hi", kUrlNotAllowed},
      {"wss://www.orvani.pk/", kUrlNotAllowed},
      {"app://localhost/index.html", kUrlNotAllowed},
      // userinfo tricks: the host is the part after "@"
      {"https://www.orvani.pk@evil.example/", kUrlNotAllowed},
      {"https://www.orvani.pk:443@evil.example/", kUrlNotAllowed},
      {"https://evil.example@www.orvani.pk/", kUrlNotAllowed},
      {"https://user:pass@www.orvani.pk/", kUrlNotAllowed},
      // look-alike, suffix and prefix hosts
      {"https://www.orvani.pk.evil.example/", kUrlNotAllowed},
      {"https://evilorvani.pk/", kUrlNotAllowed},
      {"https://evil.orvani.pk/", kUrlNotAllowed},
      {"https://www.www.orvani.pk/", kUrlNotAllowed},
      {"https://orvani.pk./", kUrlNotAllowed},
      {"https://www.orvani.pk./en/dashboard", kUrlNotAllowed},
      {"https://www.orvani.p/", kUrlNotAllowed},
      {"https://127.0.0.1/", kUrlNotAllowed},
      {"https://[::1]/", kUrlNotAllowed},
      // percent-encoded hosts are decoded by the parser: refused, not trusted
      {"https://www%2Eorvani.pk/", kUrlNotAllowed},
      {"https://www.orvani%2epk/", kUrlNotAllowed},
      {"https://%77ww.orvani.pk/", kUrlNotAllowed},
      // a path that a page would read as another site
      {"https://www.orvani.pk//evil.example/x", kUrlNotAllowed},
      {"https://www.orvani.pk///evil.example", kUrlNotAllowed},
      {"https:www.orvani.pk/en", kUrlNotAllowed},
      {"https:///en/dashboard", kUrlNotAllowed},
      // not an address, or not one both parsers read alike
      {"", kInvalidUrl},
      {"not a url", kInvalidUrl},
      {"/en/dashboard", kInvalidUrl},
      {"www.orvani.pk/en/dashboard", kInvalidUrl},
      {"https://www.orvani.pk/%ZZ", kInvalidUrl},
      {"https://www.orvani.pk:99999/", kInvalidUrl},
      {"https://www.orvani.pk\\@evil.example/", kInvalidUrl},
      {"https://evil.example\\@www.orvani.pk/", kInvalidUrl},
      {"https://www.orvani.pk/\\evil.example", kInvalidUrl},
      {"https://www.orv\tani.pk/", kInvalidUrl},
      {"https://www.orvani.pk/ x", kInvalidUrl},
      {"https://www.orvani.pk/\n", kInvalidUrl},
      // IDN forms: a Cyrillic "о", and full-width letters that fold into the real name
      {"https://www.\xd0\xberv\xd0\xb0ni.pk/", kInvalidUrl},
      {"https://www.\xef\xbd\x8frvani.pk/", kInvalidUrl},
      {"https://www.xn--rvani-3ve.pk/", kUrlNotAllowed},
  };
  for (const auto& c : cases) {
    std::string error = "unset";
    const auto got = allow.check(c.url, error);
    EXPECT_EQ(error, c.error) << c.url;
    EXPECT_EQ(got.has_value(), std::string(c.error).empty()) << c.url;
  }
}

TEST(AllowList, KeepsThePathAsWrittenForThePage) {
  const AllowList allow("orvani.pk");
  std::string error;
  auto u = allow.check("https://www.orvani.pk/en/dashboard/%2F%2Fx?q=a%26b&n=1#frag", error);
  ASSERT_TRUE(u) << error;
  // Still encoded: the page resolves "/en/dashboard/%2F%2Fx" on its own origin.
  EXPECT_EQ(u->pathAndQuery(), "/en/dashboard/%2F%2Fx?q=a%26b&n=1");
  EXPECT_TRUE(u->isDashboard());
  EXPECT_FALSE(u->isBridge());
  auto bridge = allow.check("https://www.orvani.pk/en/desktop-bridge#access_token=t", error);
  ASSERT_TRUE(bridge);
  EXPECT_TRUE(bridge->isBridge());
  EXPECT_EQ(bridge->pathAndQuery(), "/en/desktop-bridge");
  EXPECT_EQ(allow.check("https://www.orvani.pk?x=1", error)->pathAndQuery(), "?x=1");
}

TEST(AllowList, ABuildWithoutABackOfficeAllowsNothing) {
  const AllowList none("");
  std::string error;
  EXPECT_FALSE(none.check("https://www./", error));
  EXPECT_EQ(error, kUrlNotAllowed);
  EXPECT_FALSE(none.ownsCookieDomain("www."));
}

TEST(AllowList, CookieDomainsOfTheBackOffice) {
  const AllowList allow("orvani.pk");
  const struct {
    const char* domain;
    bool owned;
  } cases[] = {
      {"orvani.pk", true},
      {".orvani.pk", true},
      {"www.orvani.pk", true},
      {".www.orvani.pk", true},
      {"..orvani.pk", true},
      {"WWW.Orvani.PK", true},
      {"pk", true},  // a parent domain reaches both hosts
      {"evil.orvani.pk", false},
      {"notorvani.pk", false},
      {"rvani.pk", false},
      {"orvani.pk.evil", false},
      {"localhost", false},
      {"", false},
      {".", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allow.ownsCookieDomain(c.domain), c.owned) << c.domain;
}
