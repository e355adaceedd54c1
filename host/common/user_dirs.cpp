/*
 * Picks the config and data folders from the environment, falls back to the home directory, and
 * appends the identifier to each. The one-argument overload supplies the real lookups.
 */
#include "common/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace orvani {

namespace {

std::optional<std::filesystem::path> absolute(const char* value) {
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<UserDirs> userDirs(const std::string& identifier, const EnvLookup& env,
                                 const std::function<std::string()>& accountHome) {
  std::optional<std::filesystem::path> home = absolute(env("HOME"));
  if (!home) home = absolute(accountHome().c_str());
  const auto config = absolute(env("XDG_CONFIG_HOME"));
  const auto data = absolute(env("XDG_DATA_HOME"));
  // Home matters only when at least one of the two XDG values is unusable.
  if ((!config || !data) && !home) return std::nullopt;
  // With HOME=/home/a, XDG_DATA_HOME=/d, no config value and identifier x, this gives
  // /home/a/.config/x and /d/x.
  return UserDirs{config.value_or(home.value_or("") / ".config") / identifier,
                  data.value_or(home.value_or("") / ".local" / "share") / identifier};
}

std::optional<UserDirs> userDirs(const std::string& identifier) {
  return userDirs(
      identifier, [](const char* name) { return std::getenv(name); },
      [] {
        // The entry sits in storage owned by the C library, so the path is copied out at once.
        const passwd* pw = ::getpwuid(::getuid());
        return std::string(pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "");
      });
}

}  // namespace orvani
