// Release versions as semantic versions: MAJOR.MINOR.PATCH[-pre.release][+build].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvani::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
  std::string build;             // build metadata; never part of the order
};

// Nothing but a well-formed version is accepted: no "v", no blanks, no leading zeros.
std::optional<Version> parseVersion(std::string_view text);

// <0, 0, >0 as a is older, the same as, newer than b.
int compareVersions(const Version& a, const Version& b);

}  // namespace orvani::update
