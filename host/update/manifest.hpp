// The release manifest (latest.json): what the newest release is and where each
// platform's signed file lies.
//
//   {"version": "0.3.23", "notes": "...", "pub_date": "2025-01-31T10:00:00Z",
//    "platforms": {"linux-x86_64-archive": {"url": "https://...", "signature": "<base64>"}}}
//
// `signature` is the whole signature file, base64-encoded, as the key setting is.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "version.hpp"

namespace orvani::update {

struct Release {
  std::string version;  // as the manifest wrote it
  Version parsed;
  std::string notes;
  std::string pubDate;  // empty when the manifest gives none
  std::string url;
  std::string signature;  // the signature file's text, decoded
  nlohmann::json raw;     // the manifest as received
};

// Manifest keys this build looks for, most specific first: operating system and
// processor with the installer kind, then without it.
std::vector<std::string> platformKeys();

// False with a reason when the text is not a manifest or offers nothing usable for
// any of `keys`.
bool parseManifest(const std::string& text, const std::vector<std::string>& keys, Release& release, std::string& error);

}  // namespace orvani::update
