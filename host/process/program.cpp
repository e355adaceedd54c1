/*
 * Finds the path this program should start from and replaces the process with a new start of it.
 * relaunch asks launchPath, which resolves the running executable and, inside a versioned install,
 * goes through the `current` link instead; the descriptors are then marked and execv is called.
 */
#include "program.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvani::process {

namespace fs = std::filesystem;

std::optional<InstallLayout> InstallLayout::of(const fs::path& executable) {
  const fs::path versionDir = executable.parent_path();
  const fs::path versionsDir = versionDir.parent_path();
  if (executable.filename().empty() || versionsDir.filename() != "versions") return std::nullopt;
  InstallLayout layout{versionsDir.parent_path(), executable.filename().string()};
  std::error_code ec;
  if (!fs::is_symlink(layout.current(), ec)) return std::nullopt;
  return layout;
}

fs::path runningExecutable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("/proc/self/exe") : p;
}

fs::path launchPath() {
  const fs::path self = runningExecutable();
  if (auto layout = InstallLayout::of(self)) return layout->currentProgram();
  return self;
}

namespace {

// Marks every descriptor from 3 up close-on-exec, whoever opened it and however.
void closeOnExecAbove2() {
  // Where the kernel refuses close_range or its flag, the descriptors listed in /proc/self/fd are
  // marked one at a time.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

std::string relaunch(const std::vector<std::string>& argv) {
  const fs::path target = launchPath();
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The marks take effect only when execv succeeds, so after a failed start this process still has
  // its files open.
  closeOnExecAbove2();
  ::execv(target.c_str(), args.data());
  return target.string() + ": " + std::strerror(errno);
}

}  // namespace orvani::process
