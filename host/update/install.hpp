// Installing a verified release archive (a gzip'd tar of the program's folder) into the
// installed layout (see process/program.hpp) and switching to it.
//
// The archive is unpacked into a fresh folder under versions/, every file and folder is
// flushed to disk, the folder is renamed to the version's name, and only then is the
// `current` link replaced by a rename. A crash or power cut at any moment leaves
// `current` naming a complete version: the old one or the new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "process/program.hpp"

namespace orvani::update {

struct UnpackLimits {
  std::uint64_t maxTotalBytes = 1ull << 30;  // what the files may add up to once unpacked
  std::size_t maxEntries = 10000;
};

// Unpacks into the existing empty folder `dir`. Only folders, regular files and links
// that stay inside (relative, without "..") are accepted; no entry may lead out of
// `dir`, pass through a link or appear twice.
bool unpackArchive(std::span<const std::uint8_t> archive, const std::filesystem::path& dir, const UnpackLimits& limits,
                   std::string& error);

// Installs `archive` as `version` and makes it current. `runningDir` is the version
// folder of the running program: it becomes `previous` (it is known to start) and is
// never removed. Older folders that nothing names are removed.
bool installRelease(const process::InstallLayout& layout, const std::string& version,
                    std::span<const std::uint8_t> archive, const std::filesystem::path& runningDir, std::string& error,
                    const UnpackLimits& limits = {});

}  // namespace orvani::update
