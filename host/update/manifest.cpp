/*
 * Reads the update manifest's JSON text into a Release for this machine. platformKeys gives the
 * platform names in order of preference, and parseManifest checks the version, picks the entry for
 * one of those names and takes its address and signature. It stops at the first problem with a
 * message in error; r may by then be partly filled, so callers must use it only after true.
 */
#include "manifest.hpp"

#include "minisign.hpp"

namespace orvani::update {

using nlohmann::json;

std::vector<std::string> platformKeys() {
#if defined(__x86_64__)
  const std::string target = "linux-x86_64";
#elif defined(__aarch64__)
  const std::string target = "linux-aarch64";
#else
  const std::string target = "linux-unknown";
#endif
  // The order matters: parseManifest takes the first name it finds, so an "-archive" entry wins
  // over the plain one.
  return {target + "-archive", target};
}

namespace {

// An optional member must have the right type when it is there.
bool optionalText(const json& object, const char* key, std::string& out, std::string& error) {
  auto it = object.find(key);
  // A null counts as absent, and out keeps the value it had.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) {
    error = std::string("manifest field ") + key + " is not text";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

bool requiredText(const json& object, const char* key, const std::string& where, std::string& out, std::string& error) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get<std::string>().empty()) {
    error = "manifest has no " + std::string(key) + " for " + where;
    return false;
  }
  out = it->get<std::string>();
  return true;
}

}  // namespace

bool parseManifest(const std::string& text, const std::vector<std::string>& keys, Release& r, std::string& error) {
  // The false makes a syntax error come back as a discarded value instead of an exception.
  json m = json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) {
    error = "the manifest is not a JSON object";
    return false;
  }
  auto v = m.find("version");
  if (v == m.end() || !v->is_string()) {
    error = "manifest has no version";
    return false;
  }
  r.version = v->get<std::string>();
  auto parsed = parseVersion(r.version);
  if (!parsed) {
    error = "manifest version is not a version: \"" + r.version + "\"";
    return false;
  }
  r.parsed = *parsed;
  if (!optionalText(m, "notes", r.notes, error) || !optionalText(m, "pub_date", r.pubDate, error)) return false;

  auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object()) {
    error = "manifest has no platforms";
    return false;
  }
  const json* entry = nullptr;
  std::string key;
  // The first match is final: a broken entry under it fails the manifest even if a later key has a
  // good one.
  for (const auto& k : keys) {
    if (auto it = platforms->find(k); it != platforms->end()) {
      entry = &*it;
      key = k;
      break;
    }
  }
  if (entry == nullptr) {
    error = "manifest offers nothing for " + keys.back();
    return false;
  }
  if (!entry->is_object()) {
    error = "manifest entry " + key + " is not an object";
    return false;
  }
  std::string signature64;
  if (!requiredText(*entry, "url", key, r.url, error) || !requiredText(*entry, "signature", key, signature64, error))
    return false;
  if (r.url.rfind("https://", 0) != 0) {
    error = "release address is not https: " + r.url;
    return false;
  }
  // This tests the encoding alone; the signature is not compared with a key or the release file in
  // this function.
  if (!decodeBase64(signature64, r.signature)) {
    error = "manifest signature for " + key + " is not base64";
    return false;
  }
  // v, platforms and entry point into m, so the move has to come last.
  r.raw = std::move(m);
  return true;
}

}  // namespace orvani::update
