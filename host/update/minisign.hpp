// Release signatures in minisign's format, checked with libsodium (Ed25519).
//
// A public key file is two lines: an untrusted comment, then base64 of "Ed", the 8-byte
// key id and the 32-byte key. A signature file is four lines: an untrusted comment;
// base64 of the algorithm ("Ed": the file itself is signed, "ED": its BLAKE2b-512 hash
// is), the key id and the 64-byte signature; "trusted comment: " and a text; base64 of
// a 64-byte signature over the first signature followed by that text. The untrusted
// comment is not covered by anything; the trusted one is.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvani::update {

struct PublicKey {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the text of a public key file. False with a reason when it is not one.
bool parsePublicKey(std::string_view fileText, PublicKey& key, std::string& error);

// The build setting holds the key file as one line of base64.
bool parsePublicKeySetting(std::string_view base64, PublicKey& key, std::string& error);

// Standard base64 (with padding) to bytes; false when it is not that.
bool decodeBase64(std::string_view text, std::string& out);

// True when `signatureText` (a signature file) was made by `key` over exactly `data`
// and its trusted comment is the one that was signed; otherwise false with a reason.
bool verifySignature(const PublicKey& key, std::string_view signatureText, std::span<const std::uint8_t> data,
                     std::string& error);

// The key id as minisign prints it (upper-case hex of the little-endian number).
std::string keyIdText(const std::array<std::uint8_t, 8>& keyId);

}  // namespace orvani::update
