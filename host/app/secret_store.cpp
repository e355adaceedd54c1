/*
 * Keeps string values by key in one of two places, picked by a probe on first use and then fixed
 * for the object's life. get, set and remove take mutex_, ask probe, and go either to libsecret or
 * to a JSON file that is read whole and, on a change, rewritten whole. The lock covers the entire
 * step, so threads sharing one object can't lose each other's file edits.
 */
#include "secret_store.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "build_settings.hpp"

namespace orvani::app {

namespace {

const SecretSchema* schema() {
  // Named after the bundle identifier, like the counter's folders.
  static const std::string name = std::string(build::kIdentifier) + ".Session";
  // The schema holds a pointer into the string above, not a copy, so that string must be static
  // too and built first. The zeroed rest of attributes ends the list after "key".
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = name.c_str();
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// Errors name the operation only: a message must never carry the secret itself.
[[noreturn]] void fail(const char* what, GError* error) {
  std::string msg = std::string("session storage: ") + what + " failed";
  if (error) {
    msg += std::string(": ") + error->message;
    g_error_free(error);
  }
  throw std::runtime_error(msg);
}

}  // namespace

SecretStore::SecretStore(std::filesystem::path dir, Backend backend) : dir_(std::move(dir)), backend_(backend) {}

bool SecretStore::probe() {
  // Callers already hold mutex_, which isn't recursive, so no lock is taken here. The first answer
  // is kept: one failed probe means the file for as long as this object lives.
  if (secretService_) return *secretService_;
  if (backend_ == Backend::File) {
    secretService_ = false;
    return false;
  }
  // A lookup of a key that is never stored tells whether a service answers at all.
  GError* error = nullptr;
  gchar* v = secret_password_lookup_sync(schema(), nullptr, &error, "key", "orvani-probe", nullptr);
  if (v) secret_password_free(v);
  // A null v with no error still counts as yes: the service answered that it has no such entry.
  secretService_ = error == nullptr;
  if (error) g_error_free(error);
  return *secretService_;
}

bool SecretStore::usesSecretService() {
  std::lock_guard<std::mutex> lock(mutex_);
  return probe();
}

std::optional<std::string> SecretStore::get(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (probe()) {
    GError* error = nullptr;
    gchar* v = secret_password_lookup_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error) fail("read", error);
    if (!v) return std::nullopt;
    std::string out = v;
    secret_password_free(v);
    return out;
  }
  auto entries = readFile();
  auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

void SecretStore::set(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (probe()) {
    GError* error = nullptr;
    const std::string label = "Orvani Counter session (" + key + ")";
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                               "key", key.c_str(), nullptr);
    if (error) fail("write", error);
    return;
  }
  auto entries = readFile();
  entries[key] = value;
  writeFile(entries);
}

void SecretStore::remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (probe()) {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error) fail("remove", error);
    return;
  }
  auto entries = readFile();
  // erase gives 0 for an unknown key, and the file is then neither rewritten nor created.
  if (entries.erase(key)) writeFile(entries);
}

std::map<std::string, std::string> SecretStore::readFile() {
  std::map<std::string, std::string> out;
  const auto path = dir_ / "session.json";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // No file yet is an empty store. Other open failures, such as a symlink refused by O_NOFOLLOW,
    // throw, so set can't take them for an empty store and overwrite the entries.
    if (errno == ENOENT) return out;
    throw std::runtime_error(std::string("session storage: read failed: ") + std::strerror(errno));
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  try {
    auto j = nlohmann::json::parse(text);
    for (auto& [k, v] : j.items())
      if (v.is_string()) out[k] = v.get<std::string>();
  } catch (const nlohmann::json::exception&) {
    // A damaged file means no stored session; the user signs in again.
  }
  return out;
}

void SecretStore::writeFile(const std::map<std::string, std::string>& entries) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  ::chmod(dir_.c_str(), 0700);
  const auto path = dir_ / "session.json";
  const auto tmp = dir_ / "session.json.tmp";
  const std::string text = nlohmann::json(entries).dump();
  ::unlink(tmp.c_str());
  // O_EXCL demands a fresh file, hence the unlink of any leftover just before; mode 0600 then
  // applies from creation.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error(std::string("session storage: write failed: ") + std::strerror(errno));
  size_t off = 0;
  bool ok = true;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    // write may take fewer bytes than asked: with 100 to go and 60 taken, the next pass sends the
    // last 40.
    off += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename below, or a crash could leave the final name on
  // an incomplete file.
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  // Replace in one step so a crash leaves the old session or the new one, never half.
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("session storage: write failed");
  }
}

}  // namespace orvani::app
