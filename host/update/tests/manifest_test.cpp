/*
 * Feeds parseManifest JSON text and checks the Release it fills or the reason it gives. good()
 * builds a valid manifest, and the tests dump it to text either as it is or after a change. The
 * table of refusals makes one change per row, so each reason can be traced to a single fault in
 * the input.
 */
#include "manifest.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace orvani::update {
namespace {

using nlohmann::json;

// The order is the preference: the key with the installer kind comes before the plain one.
const std::vector<std::string> kKeys = {"linux-x86_64-archive", "linux-x86_64"};
// "untrusted comment: x\ntrusted comment: y\n" is not a signature, but the manifest only
// carries the text; the signature check comes with the download.
const std::string kSig64 = "dW50cnVzdGVkIGNvbW1lbnQ6IHgKdHJ1c3RlZCBjb21tZW50OiB5Cg==";

// Returns a new value on each call, so a test may change it without affecting others. The Windows
// entry matches none of kKeys and must be passed over.
json good() {
  return {{"version", "0.3.23"},
          {"notes", "Faster search"},
          {"pub_date", "2025-01-31T10:00:00Z"},
          {"platforms",
           {{"linux-x86_64-archive", {{"url", "https://dl.example.com/orvani-0.3.23.tar.gz"}, {"signature", kSig64}}},
            {"windows-x86_64-msi", {{"url", "https://dl.example.com/orvani.msi"}, {"signature", kSig64}}}}}};
}

TEST(Manifest, ReadsTheEntryForThisPlatform) {
  Release r;
  std::string error;
  ASSERT_TRUE(parseManifest(good().dump(), kKeys, r, error)) << error;
  EXPECT_EQ(r.version, "0.3.23");
  EXPECT_EQ(r.parsed.patch, 23u);
  EXPECT_EQ(r.notes, "Faster search");
  EXPECT_EQ(r.pubDate, "2025-01-31T10:00:00Z");
  EXPECT_EQ(r.url, "https://dl.example.com/orvani-0.3.23.tar.gz");
  // The Release holds the decoded text, not the base64 of the manifest.
  EXPECT_EQ(r.signature, "untrusted comment: x\ntrusted comment: y\n");
  EXPECT_EQ(r.raw, good());
}

TEST(Manifest, FallsBackToTheTargetWithoutInstallerKind) {
  json m = good();
  // Replaces the whole platforms object, so the more specific key is gone and only the second of
  // kKeys can match.
  m["platforms"] = {{"linux-x86_64", {{"url", "https://dl.example.com/plain.tar.gz"}, {"signature", kSig64}}}};
  m.erase("notes");
  m.erase("pub_date");
  Release r;
  std::string error;
  ASSERT_TRUE(parseManifest(m.dump(), kKeys, r, error)) << error;
  EXPECT_EQ(r.url, "https://dl.example.com/plain.tar.gz");
  // Notes and date are optional and become empty when absent; with a wrong type they are refused,
  // as the table below shows.
  EXPECT_EQ(r.notes, "");
  EXPECT_EQ(r.pubDate, "");
}

// One row of the table: change edits a valid manifest in place, and reason is a part of the error
// expected for it.
struct Bad {
  const char* name;
  std::function<void(json&)> change;
  const char* reason;
};

class ManifestRefusals : public ::testing::TestWithParam<Bad> {};

TEST_P(ManifestRefusals, FailsTheCheckWithAReason) {
  json m = good();
  GetParam().change(m);
  Release r;
  std::string error;
  EXPECT_FALSE(parseManifest(m.dump(), kKeys, r, error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << "got: " << error;
}

// operator[] on a json value creates a missing key, so this relies on m still having the entry
// from good(). The reference points into m.
auto& entry(json& m) { return m["platforms"]["linux-x86_64-archive"]; }

// A version that is missing or not text gives "no version", while text that does not parse, the
// empty one included, gives "not a version". other_platforms_only keeps the Windows entry, so
// platforms is not empty and the message must name what was looked for.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestRefusals,
    ::testing::Values(
        Bad{"not_an_object",
            [](json& m) {
              m = json::array({1, 2});
            },
            "not a JSON object"},
        Bad{"no_version", [](json& m) { m.erase("version"); }, "no version"},
        Bad{"version_a_number", [](json& m) { m["version"] = 3; }, "no version"},
        Bad{"empty_version", [](json& m) { m["version"] = ""; }, "not a version"},
        Bad{"malformed_version", [](json& m) { m["version"] = "v0.3.23"; }, "not a version"},
        Bad{"notes_not_text", [](json& m) { m["notes"] = json::array({"a"}); }, "notes is not text"},
        Bad{"date_not_text", [](json& m) { m["pub_date"] = 20250131; }, "pub_date is not text"},
        Bad{"no_platforms", [](json& m) { m.erase("platforms"); }, "no platforms"},
        Bad{"platforms_a_list", [](json& m) { m["platforms"] = json::array(); }, "no platforms"},
        Bad{"other_platforms_only", [](json& m) { m["platforms"].erase("linux-x86_64-archive"); },
            "nothing for linux-x86_64"},
        Bad{"entry_not_an_object", [](json& m) { entry(m) = "https://dl.example.com/x"; }, "not an object"},
        Bad{"no_url", [](json& m) { entry(m).erase("url"); }, "no url"},
        Bad{"empty_url", [](json& m) { entry(m)["url"] = ""; }, "no url"},
        Bad{"url_not_text", [](json& m) { entry(m)["url"] = 7; }, "no url"},
        Bad{"no_signature", [](json& m) { entry(m).erase("signature"); }, "no signature"},
        Bad{"signature_null", [](json& m) { entry(m)["signature"] = nullptr; }, "no signature"},
        Bad{"signature_not_base64", [](json& m) { entry(m)["signature"] = "untrusted comment: x"; }, "not base64"},
        Bad{"plain_http", [](json& m) { entry(m)["url"] = "http://dl.example.com/x.tar.gz"; }, "not https"},
        Bad{"file_address", [](json& m) { entry(m)["url"] = "file:///etc/passwd"; }, "not https"}),
    [](const ::testing::TestParamInfo<Bad>& i) { return std::string(i.param.name); });

TEST(Manifest, RefusesTextThatIsNotJson) {
  Release r;
  std::string error;
  // Empty text, an HTML error page and an object cut off before its closing brace. A parse
  // exception leaving parseManifest would fail the test as well.
  for (const char* text : {"", "<html>502 Bad Gateway</html>", "{\"version\": \"0.3.23\""}) {
    EXPECT_FALSE(parseManifest(text, kKeys, r, error)) << text;
  }
}

}  // namespace
}  // namespace orvani::update
