/*
 * Lets one process per data folder run and passes later starts to it. acquire tries the lock
 * first; the lock, not the socket, decides who is primary. The winner replaces the socket file and
 * its constructor starts loop on a listener thread; a loser connects, sends argv and its working
 * directory as one JSON line and waits for "ok". loop replies, then runs the callback set through
 * onActivate. Both sides derive the socket name from the identifier and the folder path, so they
 * meet without sharing anything else.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

namespace orvani::app {

namespace {

std::mutex callbackMutex;

bool fillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // A 107-byte path still fits with its closing NUL; at 108 this refuses, and acquire goes on
  // without hand-over.
  if (path.size() >= sizeof addr.sun_path) return false;  // must stay under 108 bytes
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool writeAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a peer that has gone into an error return; a plain send would raise
    // SIGPIPE, which ends the process by default.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads one line of at most `limit` bytes.
bool readLine(int fd, std::string& out, size_t limit) {
  char c;
  // The newline counts towards limit: with 16, fifteen characters and a newline pass, while
  // sixteen characters fail before the newline is read.
  while (out.size() < limit) {
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !out.empty();
    if (c == '\n') return true;
    out.push_back(c);
  }
  return false;
}

std::string currentDir() {
  std::vector<char> buf(4096);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
  return buf.data();
}

}  // namespace

std::string SingleInstance::runtimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && *xdg == '/') return xdg;
  // No per-user runtime directory: a private one under /tmp, refused if someone else owns it.
  std::string dir = "/tmp/orvani-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  // lstat looks at the name itself, so a symlink fails S_ISDIR even when it points to a directory.
  // mkdir's result is ignored because this check covers a folder that already existed.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  return dir;
}

// The hand-over socket of one data folder: several counters of one user on different
// folders (tests, a second shop) must not answer for each other.
static std::string socketName(const std::string& identifier, const std::filesystem::path& dataDir) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const unsigned char c : dataDir.string()) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return identifier + "-" + hex + ".sock";
}

SingleInstance::Role SingleInstance::acquire(const std::string& identifier, const std::filesystem::path& dataDir,
                                             const std::vector<std::string>& argv,
                                             std::unique_ptr<SingleInstance>& primary, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  // Two spellings of one folder, such as /a/b and /a/./b, must give the same lock path and socket
  // name.
  std::filesystem::path folder = std::filesystem::weakly_canonical(dataDir, ec);
  if (ec || folder.empty()) folder = dataDir;
  const std::string lockPath = (folder / "counter.lock").string();
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0 && (errno == EROFS || errno == EACCES)) lockFd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (lockFd < 0) {
    const int e = errno;
    error = "cannot open the lock file " + lockPath + ": " + std::strerror(e);
    if (e != EROFS) return Role::Refused;
    error += "; the folder takes no writes, so nothing can be billed on it";
    primary.reset(new SingleInstance(-1, -1));
    return Role::Primary;
  }

  const std::string dir = runtimeDir();
  sockaddr_un addr{};
  const bool canTalk = !dir.empty() && fillAddress(dir + "/" + socketName(identifier, folder), addr);

  // Unlinking is left to the lock holder: a socket file found here is a leftover, and bind would
  // fail while that name exists.
  if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
    int fd = -1;
    if (canTalk) {
      ::unlink(addr.sun_path);
      fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        // Still the only counter on this folder: keep the lock, just without hand-over.
        if (fd >= 0) ::close(fd);
        fd = -1;
      }
    }
    primary.reset(new SingleInstance(lockFd, fd));
    return Role::Primary;
  }
  ::close(lockFd);

  // Someone holds the lock; it may be between taking it and listening, so retry a while.
  if (canTalk) {
    const nlohmann::json msg = {{"argv", argv}, {"cwd", currentDir()}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string ack;
        // dump escapes newlines inside strings, so the one added here is the only one and marks
        // the end of the message.
        bool ok = writeAll(fd, msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n") &&
                  readLine(fd, ack, 16) && ack == "ok";
        ::close(fd);
        if (ok) return Role::HandedOver;
      } else if (fd >= 0) {
        ::close(fd);
      }
      ::usleep(50 * 1000);
    }
  }
  error = "another counter is already running on the data folder " + folder.string() +
          " and could not be asked to come forward";
  return Role::Refused;
}

SingleInstance::SingleInstance(int lockFd, int listenFd)
    : lockFd_(lockFd), listenFd_(listenFd), callback_(std::make_shared<Activate>()) {
  if (listenFd_ >= 0) thread_ = std::thread([this] { loop(); });
}

SingleInstance::~SingleInstance() {
  // Order matters: shutdown wakes the blocked accept4, and the socket is closed only after the
  // join, so loop never uses a reused descriptor number. Dropping the lock last keeps a new
  // primary out until the listener has ended.
  stopping_ = true;
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (lockFd_ >= 0) ::close(lockFd_);
}

void SingleInstance::onActivate(Activate callback) {
  std::lock_guard<std::mutex> lock(callbackMutex);
  *callback_ = std::move(callback);
}

void SingleInstance::loop() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A peer that goes quiet makes recv fail after 2 seconds instead of blocking later starts for
    // ever; a message cut off midway then fails to parse and gets "bad".
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string line;
    std::vector<std::string> argv;
    std::string cwd;
    bool ok = readLine(fd, line, 1 << 20);
    if (ok) {
      try {
        auto msg = nlohmann::json::parse(line);
        for (const auto& a : msg.at("argv")) argv.push_back(a.get<std::string>());
        cwd = msg.at("cwd").get<std::string>();
      } catch (const nlohmann::json::exception&) {
        ok = false;
      }
    }
    // The reply goes out before the callback runs, so the other process needn't wait for it.
    writeAll(fd, ok ? "ok\n" : "bad\n");
    ::close(fd);
    if (!ok) continue;
    Activate cb;
    {
      std::lock_guard<std::mutex> lock(callbackMutex);
      // Copied so that the callback runs unlocked and may call onActivate itself without deadlock.
      cb = *callback_;
    }
    if (cb) cb(std::move(argv), std::move(cwd));
  }
}

}  // namespace orvani::app
