// Where the running program lives and how it starts again.
//
// An installed counter keeps each version in its own folder and starts through a
// `current` link, switched by the updater:
//   <root>/versions/<version>/orvani-counter
//   <root>/current  -> versions/<version>     (what the launcher starts)
//   <root>/previous -> versions/<older>       (kept for roll-back)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvani::process {

struct InstallLayout {
  std::filesystem::path root;
  std::string program;  // file name of the executable inside a version folder

  // The layout an executable (a resolved path) belongs to, if it sits in
  // <root>/versions/<folder>/ and <root>/current is a link.
  static std::optional<InstallLayout> of(const std::filesystem::path& executable);

  std::filesystem::path versions() const { return root / "versions"; }
  std::filesystem::path current() const { return root / "current"; }
  std::filesystem::path previous() const { return root / "previous"; }
  std::filesystem::path currentProgram() const { return current() / program; }
};

// The resolved path of this process's executable.
std::filesystem::path runningExecutable();

// What a restart starts: the current version of an installed program (which the
// updater may have switched since this one started), else this executable again.
std::filesystem::path launchPath();

// Replaces this process with a fresh start of launchPath() with `argv`. Every
// descriptor above stderr is closed on the way, so locks held through open files are
// free for the new image. Returns only on failure, with the reason.
std::string relaunch(const std::vector<std::string>& argv);

}  // namespace orvani::process
