/*
 * Parses minisign key and signature files and checks a signature over bytes held in memory. Key
 * text comes from the base64 setting through decodeBase64 into parsePublicKey, which fills the
 * PublicKey that verifySignature takes. Verification goes in a fixed order: file shape, algorithm,
 * key id, signature over the data, signature over the trusted comment. The first step that fails
 * sets the reason and returns false.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace orvani::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The static runs sodium_init once, also with several threads, and keeps the result, so a failed
// start stays failed. sodium_init gives 1 when it was already initialised, hence >= 0.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Splits into lines at "\n" (a trailing "\r" is dropped); a final newline ends no line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    // Without a newline nl is npos, so this takes all the remaining text and the loop ends below.
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

bool decodeBase64(std::string_view text, std::string& out) {
  if (!sodiumReady()) return false;
  // Four characters carry at most three bytes; the extra 3 cover what the division drops. 56
  // characters get 45 bytes of room for the 42 of a key.
  out.assign(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium stops at a foreign character and still returns 0, so end
  // must also have reached the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return false;
  out.resize(len);
  return true;
}

std::string keyIdText(const std::array<std::uint8_t, 8>& keyId) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  // The id is stored little-endian, so the last byte prints first: 01 02 .. 08 becomes
  // "0807060504030201".
  for (auto it = keyId.rbegin(); it != keyId.rend(); ++it) {
    s += hex[*it >> 4];
    s += hex[*it & 15];
  }
  return s;
}

bool parsePublicKey(std::string_view fileText, PublicKey& key, std::string& error) {
  const auto ls = lines(fileText);
  std::string raw;
  // The line count is tested first because ls[0] and ls[1] are read in the same condition. 42 is 2
  // algorithm bytes, 8 of key id and 32 of key.
  if (ls.size() != 2 || ls[0].substr(0, kUntrusted.size()) != kUntrusted || !decodeBase64(ls[1], raw) ||
      raw.size() != 42) {
    error = "malformed public key";
    return false;
  }
  if (raw.compare(0, 2, "Ed") != 0) {
    error = "public key of an unknown algorithm";
    return false;
  }
  std::memcpy(key.keyId.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return true;
}

bool parsePublicKeySetting(std::string_view base64, PublicKey& key, std::string& error) {
  std::string text;
  if (base64.empty()) {
    error = "no update signing key in this build";
    return false;
  }
  if (!decodeBase64(base64, text)) {
    error = "malformed public key";
    return false;
  }
  return parsePublicKey(text, key, error);
}

bool verifySignature(const PublicKey& key, std::string_view signatureText, std::span<const std::uint8_t> data,
                     std::string& error) {
  if (!sodiumReady()) {
    error = "the signature library did not start";
    return false;
  }
  const auto ls = lines(signatureText);
  std::string sig, global;
  // 74 is 2 algorithm bytes, 8 of key id and 64 of signature. These size checks are what make the
  // fixed offsets below valid.
  if (ls.size() != 4 || ls[0].substr(0, kUntrusted.size()) != kUntrusted || !decodeBase64(ls[1], sig) ||
      sig.size() != 74 || ls[2].substr(0, kTrusted.size()) != kTrusted || !decodeBase64(ls[3], global) ||
      global.size() != crypto_sign_BYTES) {
    error = "malformed signature";
    return false;
  }
  const bool prehashed = sig.compare(0, 2, "ED") == 0;
  if (!prehashed && sig.compare(0, 2, "Ed") != 0) {
    error = "signature of an unknown algorithm";
    return false;
  }
  if (std::memcmp(sig.data() + 2, key.keyId.data(), 8) != 0) {
    std::array<std::uint8_t, 8> id{};
    std::memcpy(id.data(), sig.data() + 2, 8);
    error = "signed with another key (" + keyIdText(id) + ", expected " + keyIdText(key.keyId) + ")";
    return false;
  }
  // Points into sig, so sig must stay unchanged until both verifications are done.
  const auto* signature = reinterpret_cast<const unsigned char*>(sig.data() + 10);

  bool good;
  if (prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
    good = crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data()) == 0;
  } else {
    good = crypto_sign_verify_detached(signature, data.data(), data.size(), key.key.data()) == 0;
  }
  if (!good) {
    error = "the signature does not match the file";
    return false;
  }

  // The trusted comment is signed together with the file's signature.
  const std::string_view comment = ls[2].substr(kTrusted.size());
  // The signed text is the 64 raw signature bytes followed by the comment without its "trusted
  // comment: " prefix.
  std::string signedText(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  signedText.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                  reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size(),
                                  key.key.data()) != 0) {
    error = "the trusted comment does not match its signature";
    return false;
  }
  return true;
}

}  // namespace orvani::update
