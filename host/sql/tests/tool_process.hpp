// The real orvani-sql as a child process, spoken to over pipes the way the interface's
// Node transport does. Shared by the tool's tests and the command-path benchmark.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvani::sql::testing {

class ToolProcess {
 public:
  ToolProcess(const char* binary, const std::filesystem::path& dataDir, const char* option = nullptr) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execl(binary, "orvani-sql", "--data-dir", dataDir.c_str(), option, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;
  ~ToolProcess() {
    closeInput();
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(to_, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("orvani-sql stopped reading");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // The next answer line; throws when none comes within the limit.
  std::string readLine(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t scanned = 0;
    for (;;) {
      if (const auto nl = buffer_.find('\n', scanned); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      scanned = buffer_.size();
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("no answer from orvani-sql");
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("orvani-sql closed its output; buffered: " + buffer_);
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // One request line (ending in a newline) in, its answer line out.
  std::string call(std::string_view line) {
    send(line);
    return readLine();
  }

  void closeInput() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }

  // Exit status after EOF on its input.
  int exitStatus() {
    closeInput();
    int ws = 0;
    ::waitpid(pid_, &ws, 0);
    pid_ = -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

}  // namespace orvani::sql::testing
