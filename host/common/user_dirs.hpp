// Where the counter keeps its files for the user running it, by the XDG rules, in folders
// named by the bundle identifier. Worked out in this one place, so the store, the web data
// and the session never disagree about which home they live in.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvani {

struct UserDirs {
  std::filesystem::path config;  // the local database
  std::filesystem::path data;    // web storage, cookies, the session file
};

// Reads an environment variable; nullptr when it is not set.
using EnvLookup = std::function<const char*(const char* name)>;

// $XDG_CONFIG_HOME and $XDG_DATA_HOME when absolute (relative values are ignored, as the
// rules ask), else ~/.config and ~/.local/share. Home is $HOME, else the account's entry.
// Nothing when no home can be found: the caller asks for a folder rather than guessing a
// shared one.
std::optional<UserDirs> userDirs(const std::string& identifier);
std::optional<UserDirs> userDirs(const std::string& identifier, const EnvLookup& env,
                                 const std::function<std::string()>& accountHome);

}  // namespace orvani
