/*
 * Checks that the signature and public key parsers accept the fixture files and refuse damaged
 * copies for the expected reason. Most damaged signatures are built from a good one: lineOf takes
 * a line out, flipBase64 changes bits in its decoded bytes, and withLine puts it back. Each table
 * row supplies functions for the signature text and the file, which SignatureTable runs through
 * verifySignature with the key from testKey. Two further tests cover the key parsers alone.
 */
#include "minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <vector>

#include "fixtures.hpp"

namespace orvani::update {
namespace {

using testing::fixture;

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

PublicKey testKey() {
  PublicKey key;
  std::string error;
  if (!parsePublicKey(fixture("test.pub"), key, error)) throw std::runtime_error(error);
  return key;
}

// Replaces line `n` (0-based) of a signature file.
std::string withLine(const std::string& text, int n, const std::string& line) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // at() throws when the text has no such line, so a case cannot pass with its input unchanged.
  // Every line is written back with "\n", even if the last one had none.
  lines.at(n) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string lineOf(const std::string& text, int n) {
  std::stringstream in(text);
  std::string l;
  for (int i = 0; i <= n; ++i) std::getline(in, l);
  return l;
}

std::string base64(const std::string& raw) {
  // The computed length includes the NUL that libsodium writes: 74 raw bytes need 101 characters
  // here and leave 100 after the resize.
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Changes bits of the decoded bytes of a base64 line at `offset`.
std::string flipBase64(const std::string& line, std::size_t offset, unsigned char mask = 0x01) {
  std::string raw;
  if (!decodeBase64(line, raw)) throw std::runtime_error("not base64");
  // XOR keeps the length, so the re-encoded line is still well formed and the refusal has to come
  // from a check on its content.
  raw.at(offset) = static_cast<char>(raw.at(offset) ^ mask);
  return base64(raw);
}

// The inputs are functions so that fixtures are read while a test runs, not while the table is
// being built. The refusal is a part of the expected error text, not the whole of it.
struct Case {
  const char* name;
  std::function<std::string()> signature;
  std::function<std::string()> file;
  const char* refusal;  // nullptr: accepted
};

class SignatureTable : public ::testing::TestWithParam<Case> {};

TEST_P(SignatureTable, VerifiesOrRefusesWithAReason) {
  const Case& c = GetParam();
  std::string error;
  const bool ok = verifySignature(testKey(), c.signature(), bytes(c.file()), error);
  if (c.refusal == nullptr) {
    EXPECT_TRUE(ok) << error;
  } else {
    EXPECT_FALSE(ok);
    // Matching the text shows that the intended check refused the input; a bare false would also
    // pass for a case stopped by a different one.
    EXPECT_NE(error.find(c.refusal), std::string::npos) << "got: " << error;
  }
}

const auto sig = [] { return fixture("message.txt.minisig"); };
const auto file = [] { return fixture("message.txt"); };

// Offsets into the decoded second line follow the minisign layout: bytes 0 and 1 are the
// algorithm, 2 to 9 the key id, 10 to 73 the signature. So offset 40 breaks the signature, 3 the
// key id and 0 the algorithm, while mask 0x20 at offset 1 turns 'D' (0x44) into 'd' (0x64). The
// trusted comment cases leave that line alone, so the file still matches and the separate
// signature over the comment has to fail.
INSTANTIATE_TEST_SUITE_P(
    Table, SignatureTable,
    ::testing::Values(
        Case{"prehashed", sig, file, nullptr},
        Case{"legacy", [] { return fixture("message.txt.legacy.minisig"); }, file, nullptr},
        Case{"untrusted_comment_changed", [] { return withLine(sig(), 0, "untrusted comment: anything at all"); }, file,
             nullptr},
        Case{"windows_line_ends",
             [] {
               std::string s, in = sig();
               for (char ch : in) s += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
               return s;
             },
             file, nullptr},
        Case{"other_key", [] { return fixture("message.txt.other-key.minisig"); }, file, "signed with another key"},
        Case{"flipped_byte_in_file", sig,
             [] {
               std::string f = file();
               f[5] = static_cast<char>(f[5] ^ 0x20);
               return f;
             },
             "does not match the file"},
        Case{"truncated_file", sig, [] { return file().substr(0, file().size() - 1); }, "does not match the file"},
        Case{"empty_file", sig, [] { return std::string(); }, "does not match the file"},
        Case{"flipped_byte_in_signature", [] { return withLine(sig(), 1, flipBase64(lineOf(sig(), 1), 40)); }, file,
             "does not match the file"},
        Case{"flipped_byte_in_key_id", [] { return withLine(sig(), 1, flipBase64(lineOf(sig(), 1), 3)); }, file,
             "signed with another key"},
        // "ED" → "Ed": the hash's signature read as one over the file itself
        Case{"legacy_tag_on_prehashed_signature",
             [] { return withLine(sig(), 1, flipBase64(lineOf(sig(), 1), 1, 0x20)); }, file, "does not match the file"},
        Case{"unknown_algorithm", [] { return withLine(sig(), 1, flipBase64(lineOf(sig(), 1), 0)); }, file,
             "unknown algorithm"},
        Case{"trusted_comment_changed",
             [] { return withLine(sig(), 2, "trusted comment: version 9.9.9 for the signature tests"); }, file,
             "trusted comment"},
        Case{"flipped_byte_in_comment_signature", [] { return withLine(sig(), 3, flipBase64(lineOf(sig(), 3), 7)); },
             file, "trusted comment"},
        Case{"trusted_comment_line_missing",
             [] { return lineOf(sig(), 0) + "\n" + lineOf(sig(), 1) + "\n" + lineOf(sig(), 3) + "\n"; }, file,
             "malformed"},
        Case{"signature_cut_short", [] { return sig().substr(0, 120); }, file, "malformed"},
        Case{"not_base64", [] { return withLine(sig(), 1, "RUR!!!notbase64"); }, file, "malformed"},
        Case{"empty_signature", [] { return std::string(); }, file, "malformed"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(PublicKey, ReadsTheBuildSettingForm) {
  PublicKey fromFile = testKey(), fromSetting;
  std::string error;
  // The setting is the key file in base64, as the demo profile carries it.
  const std::string file = fixture("test.pub");
  const std::string b64 = base64(file);
  // Base64 gives four characters for every three bytes begun, so 152 means a key file of 112 to
  // 114 bytes.
  EXPECT_EQ(b64.size(), 152u);
  ASSERT_TRUE(parsePublicKeySetting(b64, fromSetting, error)) << error;
  EXPECT_EQ(fromSetting.keyId, fromFile.keyId);
  EXPECT_EQ(fromSetting.key, fromFile.key);
  // minisign names the key by its id in the comment line
  EXPECT_NE(file.find(keyIdText(fromFile.keyId)), std::string::npos);
}

TEST(PublicKey, RefusesWhatIsNotAKey) {
  PublicKey key;
  std::string error;
  EXPECT_FALSE(parsePublicKeySetting("", key, error));
  EXPECT_NE(error.find("no update signing key"), std::string::npos);
  for (const char* bad : {"not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}) {
    EXPECT_FALSE(parsePublicKeySetting(bad, key, error)) << bad;
  }
  // A minisign key is 42 bytes, or 56 base64 characters. "RWQ=" has room for only two bytes, and
  // the first 60 characters of the fixture cannot hold both the comment line and a whole key.
  EXPECT_FALSE(parsePublicKey("untrusted comment: x\nRWQ=\n", key, error));
  EXPECT_FALSE(parsePublicKey(fixture("test.pub").substr(0, 60), key, error));
}

}  // namespace
}  // namespace orvani::update
