// The updater: reads the release manifest, downloads and verifies the release file, and
// installs it. Updates found and verified bytes are held here and named to the page by
// number (`rid`). Calls block; the command layer runs them on worker threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http_fetch.hpp"
#include "manifest.hpp"
#include "minisign.hpp"

namespace orvani::update {

struct UpdaterSettings {
  std::string endpoint;
  std::string publicKey;  // the build setting: base64 of the public key file
  std::string currentVersion;
  std::vector<std::string> platformKeys = update::platformKeys();
  std::string userAgent;
  std::string pinnedCertificatePem;
  std::string pinnedHost;
  std::size_t maxManifestBytes = 64 * 1024;
  std::size_t maxReleaseBytes = 256u * 1024 * 1024;
};

class UpdaterService {
 public:
  explicit UpdaterService(UpdaterSettings settings);

  // Null when the manifest offers nothing newer than the running version, else the
  // update found: rid, currentVersion, version, date, body, rawJson. Throws on failure.
  nlohmann::json check();

  // Downloads the update's file and keeps it only when its signature is good; answers
  // the rid of the kept bytes. Only the newest download is kept. Throws on failure.
  std::uint32_t download(std::uint32_t updateRid, const FetchHooks& hooks);

  // Installs the downloaded bytes of that update next to the running program. Throws
  // on failure.
  void install(std::uint32_t updateRid, std::uint32_t bytesRid);

  // Ends running downloads soon; later calls fail.
  void stop() { stopping_ = true; }

 private:
  struct Bytes {
    std::uint32_t rid = 0;
    std::uint32_t updateRid = 0;
    std::vector<std::uint8_t> data;
  };

  FetchOptions fetchOptions(std::size_t maxBytes, long totalTimeoutS) const;
  Release updateOf(std::uint32_t rid);

  UpdaterSettings settings_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::uint32_t nextRid_ = 1;
  std::map<std::uint32_t, Release> updates_;
  std::optional<Bytes> bytes_;
};

}  // namespace orvani::update
