/*
 * Takes an update through three calls: check finds a newer release and stores it under a rid,
 * download fetches and verifies its file and stores the bytes under another rid, and install needs
 * both rids. The mutex guards the rid counter and both stores, and is not held during a network
 * transfer. Failures leave these calls as exceptions.
 */
#include "updater.hpp"

#include <stdexcept>

#include "install.hpp"
#include "process/program.hpp"

namespace orvani::update {

using nlohmann::json;

namespace {

// Updates found by checks that were never downloaded are dropped past this many.
constexpr std::size_t kUpdatesKept = 4;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

}  // namespace

UpdaterService::UpdaterService(UpdaterSettings settings) : settings_(std::move(settings)) {}

FetchOptions UpdaterService::fetchOptions(std::size_t maxBytes, long totalTimeoutS) const {
  FetchOptions o;
  o.maxBytes = maxBytes;
  o.totalTimeoutS = totalTimeoutS;
  o.userAgent = settings_.userAgent;
  o.pinnedCertificatePem = settings_.pinnedCertificatePem;
  o.pinnedHost = settings_.pinnedHost;
  // Points at the service's own flag, so stop() can reach a transfer already under way; the
  // options must not outlive the service.
  o.cancel = &stopping_;
  return o;
}

json UpdaterService::check() {
  if (settings_.endpoint.empty()) fail("this build has no update address");
  PublicKey key;
  std::string error;
  // The key is not used further in this call. Parsing it now keeps a build that could not verify a
  // download from offering one.
  if (!parsePublicKeySetting(settings_.publicKey, key, error)) fail(error);
  const auto running = parseVersion(settings_.currentVersion);
  if (!running) fail("the running version is not a version: " + settings_.currentVersion);

  const FetchResult got = fetch(settings_.endpoint, fetchOptions(settings_.maxManifestBytes, 60));
  if (!got.ok) fail(got.error);
  Release release;
  if (!parseManifest(std::string(got.body.begin(), got.body.end()), settings_.platformKeys, release, error))
    fail(error);
  if (compareVersions(release.parsed, *running) <= 0) return nullptr;

  // Has to be filled before release is moved into the map below. An empty date or empty notes
  // become JSON null.
  json found = {{"currentVersion", settings_.currentVersion},
                {"version", release.version},
                {"date", release.pubDate.empty() ? json() : json(release.pubDate)},
                {"body", release.notes.empty() ? json() : json(release.notes)},
                {"rawJson", release.raw}};
  std::lock_guard<std::mutex> lock(mutex_);
  // Rids count upwards, so the map's first entry is the oldest, and a fifth stored update pushes
  // out the one with the lowest rid.
  const std::uint32_t rid = nextRid_++;
  updates_.emplace(rid, std::move(release));
  while (updates_.size() > kUpdatesKept) updates_.erase(updates_.begin());
  found["rid"] = rid;
  return found;
}

Release UpdaterService::updateOf(std::uint32_t rid) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = updates_.find(rid);
  if (it == updates_.end()) fail("no update with rid " + std::to_string(rid));
  // Returns a copy, so the caller can go on using it without the lock while check drops entries.
  return it->second;
}

std::uint32_t UpdaterService::download(std::uint32_t updateRid, const FetchHooks& hooks) {
  const Release release = updateOf(updateRid);
  PublicKey key;
  std::string error;
  if (!parsePublicKeySetting(settings_.publicKey, key, error)) fail(error);
  // No overall time limit: a slow line may take long, but a stalled one fails.
  FetchResult got = fetch(release.url, fetchOptions(settings_.maxReleaseBytes, 0), hooks);
  if (!got.ok) fail(got.error);
  // Runs before the bytes are stored, so install gets only bytes that passed. A failure here
  // leaves an earlier download in place.
  if (!verifySignature(key, release.signature, got.body, error)) fail("release " + release.version + ": " + error);

  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint32_t rid = nextRid_++;
  bytes_ = Bytes{rid, updateRid, std::move(got.body)};
  return rid;
}

void UpdaterService::install(std::uint32_t updateRid, std::uint32_t bytesRid) {
  const Release release = updateOf(updateRid);
  // updateOf takes the same non-recursive mutex, so it has to return before this lock is taken.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!bytes_ || bytes_->rid != bytesRid || bytes_->updateRid != updateRid)
    fail("no downloaded release with rid " + std::to_string(bytesRid) + " for update " + std::to_string(updateRid));
  const auto self = process::runningExecutable();
  const auto layout = process::InstallLayout::of(self);
  if (!layout) fail("this copy of the program is not an installed one (" + self.string() + ")");
  std::string error;
  if (!installRelease(*layout, release.version, bytes_->data, self.parent_path(), error)) fail(error);
  // Reached only on success; after a failed install the bytes stay for another try.
  bytes_.reset();
}

}  // namespace orvani::update
