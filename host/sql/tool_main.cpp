// orvani-sql: the SQL layer as a stdio tool. Node tests and benchmarks drive it with the
// same commands the webview sends. Requests are answered one at a time, in the order
// they arrive, so writes land in the order the caller sent them.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "build_settings.hpp"
#include "common/user_dirs.hpp"
#include "sql_service.hpp"
#include "stdio_protocol.hpp"

namespace {

using orvani::sql::kMaxRequestLine;

int usage(const char* self) {
  std::fprintf(stderr, "usage: %s [--data-dir DIR] [--maintenance]\n", self);
  return 2;
}

// Answers collect here and go out before the tool waits for input again.
class Output {
 public:
  std::string& buffer() { return buf_; }
  // false when the reader is gone.
  bool flushIfLarge() { return buf_.size() < (1u << 20) || flush(); }
  bool flush() {
    std::size_t done = 0;
    while (done < buf_.size()) {
      const ssize_t n = ::write(STDOUT_FILENO, buf_.data() + done, buf_.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    buf_.clear();
    if (buf_.capacity() > (8u << 20)) buf_.shrink_to_fit();
    return true;
  }

 private:
  std::string buf_;
};

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dataDir;
  // Statements run as the page's do unless asked otherwise: tests that plant faults and
  // repairs at a terminal may change the schema and settings, as migrations do.
  auto rights = orvani::sql::Rights::Page;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--maintenance") {
      rights = orvani::sql::Rights::Full;
    } else if (a == "--data-dir" && i + 1 < argc) {
      dataDir = argv[++i];
    } else if (a.rfind("--data-dir=", 0) == 0) {
      dataDir = std::string(a.substr(11));
    } else {
      return usage(argv[0]);
    }
  }
  if (dataDir.empty()) {
    const auto dirs = orvani::userDirs(orvani::build::kIdentifier);
    if (!dirs) {
      std::fprintf(stderr, "orvani-sql: no home folder to keep the store in; give --data-dir\n");
      return 2;
    }
    dataDir = dirs->config;
  }

  // A reader that went away must end the tool with an error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // A select answer is often a few hundred KiB; a wider pipe carries it in one or two
  // wake-ups of the reader instead of one per 64 KiB. Not a pipe, or refused: no matter.
  ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);

  // Answers of a few hundred KiB are built and freed on every select; by default glibc
  // hands such blocks back to the kernel each time and the next answer faults them in
  // again, which cost more than building the answer. Keep them in the heap instead.
  ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);

  orvani::sql::SqlService service(dataDir, rights);
  Output out;
  std::string pending;      // bytes of the line being read
  bool discarding = false;  // inside a line that was too long
  char chunk[1 << 16];

  const auto answer = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return true;  // blank line
    orvani::sql::appendAnswer(out.buffer(), service, line);
    return out.flushIfLarge();
  };
  const auto tooLong = [&] {
    orvani::sql::appendError(out.buffer(), "request line longer than " + std::to_string(kMaxRequestLine) + " bytes");
    return out.flushIfLarge();
  };

  for (;;) {
    // Answers go out before the tool waits for more input, never later.
    if (!out.flush()) return 1;
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "orvani-sql: reading stdin failed: %s\n", std::strerror(errno));
      return 1;
    }
    if (n == 0) break;
    std::string_view data(chunk, static_cast<std::size_t>(n));
    while (!data.empty()) {
      const std::size_t nl = data.find('\n');
      const std::string_view piece = data.substr(0, nl);
      if (discarding) {
        if (nl != std::string_view::npos) {
          discarding = false;
          if (!tooLong()) return 1;
        }
      } else if (pending.size() + piece.size() > kMaxRequestLine) {
        pending.clear();
        pending.shrink_to_fit();
        if (nl == std::string_view::npos) {
          discarding = true;
        } else if (!tooLong()) {
          return 1;
        }
      } else if (nl == std::string_view::npos) {
        pending.append(piece);
      } else if (pending.empty()) {
        if (!answer(piece)) return 1;
      } else {
        pending.append(piece);
        const bool ok = answer(pending);
        pending.clear();
        if (!ok) return 1;
      }
      data = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
    }
  }
  // A last line without its newline is still a request.
  if (discarding) {
    if (!tooLong()) return 1;
  } else if (!pending.empty() && !answer(pending)) {
    return 1;
  }
  return out.flush() ? 0 : 1;
}
