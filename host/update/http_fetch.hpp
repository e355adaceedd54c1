// One HTTPS GET with libcurl, for the manifest and the release file. Blocking: callers
// run it on a worker thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvani::update {

struct FetchOptions {
  std::size_t maxBytes = 0;  // a larger answer fails the fetch
  long connectTimeoutS = 15;
  long stallTimeoutS = 30;  // no byte for this long fails the fetch
  long totalTimeoutS = 0;   // 0: no overall limit (a slow line may take long)
  bool httpsOnly = true;    // tests on loopback may use plain http
  // Trust exactly this certificate (PEM) for this host instead of the system's CAs
  // (the demo build's stand-in server).
  std::string pinnedCertificatePem;
  std::string pinnedHost;
  std::string userAgent;
  const std::atomic<bool>* cancel = nullptr;  // set: the fetch stops soon
};

struct FetchHooks {
  std::function<void(std::optional<std::uint64_t> contentLength)> started;
  std::function<void(std::size_t chunkLength)> chunk;
};

struct FetchResult {
  bool ok = false;
  std::vector<std::uint8_t> body;
  std::string error;
};

// Follows redirects (https only unless allowed otherwise); only a 200 answer counts.
FetchResult fetch(const std::string& url, const FetchOptions& options, const FetchHooks& hooks = {});

}  // namespace orvani::update
