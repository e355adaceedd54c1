/*
 * Checks the order of versions and the syntax accepted for them. Each Order row is parsed and
 * compared in both directions, so it also shows that swapping the arguments flips the sign. Two
 * plain tests cover text that has to be refused and the parts read from a full version.
 */
#include "version.hpp"

#include <gtest/gtest.h>

namespace orvani::update {
namespace {

// compareVersions promises only a sign, so results are reduced to -1, 0 or 1 before they are held
// against the table.
int sign(int v) { return (v > 0) - (v < 0); }

struct Order {
  const char* a;
  const char* b;
  int expected;  // sign of compare(a, b)
};

class VersionOrder : public ::testing::TestWithParam<Order> {};

TEST_P(VersionOrder, ComparesBothWays) {
  const auto& c = GetParam();
  auto a = parseVersion(c.a), b = parseVersion(c.b);
  // Stops here on a row that does not parse, since the lines below dereference both optionals.
  ASSERT_TRUE(a && b) << c.a << " / " << c.b;
  EXPECT_EQ(sign(compareVersions(*a, *b)), c.expected) << c.a << " vs " << c.b;
  EXPECT_EQ(sign(compareVersions(*b, *a)), -c.expected) << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionOrder,
    ::testing::Values(Order{"0.3.22", "0.3.22", 0}, Order{"0.3.23", "0.3.22", 1}, Order{"0.4.0", "0.3.99", 1},
                      Order{"1.0.0", "0.99.99", 1},
                      // numbers, not text: 10 is above 9
                      Order{"0.3.10", "0.3.9", 1}, Order{"0.10.0", "0.9.0", 1},
                      // a pre-release ranks below its release, above the one before
                      Order{"0.3.23-beta.1", "0.3.23", -1}, Order{"0.3.23-beta.1", "0.3.22", 1},
                      // the order of pre-releases from the semantic versioning rules
                      Order{"1.0.0-alpha", "1.0.0-alpha.1", -1}, Order{"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
                      Order{"1.0.0-alpha.beta", "1.0.0-beta", -1}, Order{"1.0.0-beta", "1.0.0-beta.2", -1},
                      Order{"1.0.0-beta.2", "1.0.0-beta.11", -1}, Order{"1.0.0-beta.11", "1.0.0-rc.1", -1},
                      Order{"1.0.0-rc.1", "1.0.0", -1},
                      // build metadata never orders
                      Order{"1.0.0+build.5", "1.0.0+build.7", 0}, Order{"1.0.0-rc.1+x", "1.0.0-rc.1", 0}));

// Similar-looking rows reach different checks: "0.3.-1" is cut at the dash and leaves an empty
// patch number, "0.3.22-01" has a numeric identifier with a leading zero, and the 20-digit major
// number is too large for 64 bits.
TEST(Version, RefusesWhatIsNotAVersion) {
  for (const char* bad : {"",
                          " ",
                          "0.3",
                          "0.3.22.1",
                          "v0.3.22",
                          "0.3.22 ",
                          " 0.3.22",
                          "00.3.22",
                          "0.03.22",
                          "0.3.x",
                          "0.3.-1",
                          "0.3.22-",
                          "0.3.22-beta..1",
                          "0.3.22-01",
                          "0.3.22+",
                          "0.3.22+a..b",
                          "0.3.22-b_1",
                          "../../0.3.22",
                          "0.3.22/..",
                          "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parseVersion(bad).has_value()) << "\"" << bad << "\"";
  }
}

TEST(Version, ReadsItsParts) {
  // The dash in "x86-64" belongs to the build part, because parseVersion cuts at the plus before
  // it looks for a dash. A lone zero, as in the minor number, does not count as a leading zero.
  auto v = parseVersion("12.0.7-rc.2+linux.x86-64");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 12u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->patch, 7u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "2"}));
  EXPECT_EQ(v->build, "linux.x86-64");
}

}  // namespace
}  // namespace orvani::update
