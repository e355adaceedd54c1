/*
 * Runs one table of environments through userDirs and compares the config and data folders it
 * answers with the expected pair. The environment lookup and the account's home are passed in as
 * functions, so the result depends on the row alone and not on the machine or user running the
 * test. A row with no expected pair asks for no answer at all.
 */
#include "common/user_dirs.hpp"

#include <gtest/gtest.h>

#include <map>

using orvani::userDirs;

// The store, the web data and the session all follow from one answer: absolute XDG
// folders win, relative ones are ignored, home comes from $HOME and then the account,
// and with no home at all there is no answer rather than a guessed shared folder.
TEST(UserDirs, FollowTheXdgRulesWithOneFallback) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string accountHome;
    std::optional<std::pair<std::string, std::string>> dirs;  // config, data
  } cases[] = {
      {"both xdg folders",
       {{"HOME", "/home/cashier"}, {"XDG_CONFIG_HOME", "/srv/cfg"}, {"XDG_DATA_HOME", "/srv/data"}},
       "/home/account",
       std::pair{"/srv/cfg/com.example.till", "/srv/data/com.example.till"}},
      {"relative xdg folders are ignored",
       {{"HOME", "/home/cashier"}, {"XDG_CONFIG_HOME", "relative/cfg"}, {"XDG_DATA_HOME", "data"}},
       "/home/account",
       std::pair{"/home/cashier/.config/com.example.till", "/home/cashier/.local/share/com.example.till"}},
      {"no xdg folders",
       {{"HOME", "/home/cashier"}},
       "/home/account",
       std::pair{"/home/cashier/.config/com.example.till", "/home/cashier/.local/share/com.example.till"}},
      {"one xdg folder, home for the other",
       {{"HOME", "/home/cashier"}, {"XDG_DATA_HOME", "/srv/data"}},
       "",
       std::pair{"/home/cashier/.config/com.example.till", "/srv/data/com.example.till"}},
      {"no HOME: the account's home",
       {},
       "/home/account",
       std::pair{"/home/account/.config/com.example.till", "/home/account/.local/share/com.example.till"}},
      {"a relative HOME: the account's home",
       {{"HOME", "cashier"}},
       "/home/account",
       std::pair{"/home/account/.config/com.example.till", "/home/account/.local/share/com.example.till"}},
      {"no home, but both xdg folders",
       {{"XDG_CONFIG_HOME", "/srv/cfg"}, {"XDG_DATA_HOME", "/srv/data"}},
       "",
       std::pair{"/srv/cfg/com.example.till", "/srv/data/com.example.till"}},
      {"no home and one xdg folder", {{"XDG_CONFIG_HOME", "/srv/cfg"}}, "", std::nullopt},
      {"no home at all", {{"HOME", ""}}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Answers as getenv does: null for a name the row lacks, otherwise a pointer into the row's
    // own map, which stays valid for the whole call. The last row's HOME therefore arrives as set
    // but empty, which is not the same as absent.
    const auto env = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    const auto dirs = userDirs("com.example.till", env, [&c] { return c.accountHome; });
    // Both optionals are read below, so a mismatch must end the test here; the rows after it are
    // then not run.
    ASSERT_EQ(dirs.has_value(), c.dirs.has_value());
    if (!dirs) continue;
    EXPECT_EQ(dirs->config, c.dirs->first);
    EXPECT_EQ(dirs->data, c.dirs->second);
  }
}
