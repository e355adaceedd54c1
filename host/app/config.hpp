// The configuration record the host starts from. It is assembled from build-time
// settings only; nothing is read from disk at run time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace orvani::app {

// The label of the counter's own window, the only one whose page may call commands.
inline constexpr const char* kMainWindow = "main";

struct Settings {
  std::string serverUrl;
  std::string anonKey;
  std::string backOfficeDashboardUrl;
  std::string backOfficeDomain;
  std::string updateEndpoint;
  std::string updaterPublicKey;
  bool devBuild = false;
};

struct Config {
  std::string productName;
  std::string programName;
  std::string version;
  std::string identifier;
  std::string scheme;    // the carried pages' scheme
  std::string origin;    // scheme://localhost
  std::string entryUrl;  // origin + "/index.html"
  std::string contentSecurityPolicy;
  std::string messageChannel;  // the page's command channel
  shell::WindowOptions mainWindow;
  Settings settings;
};

Settings compiledSettings();
// Throws std::runtime_error when a setting is malformed.
Config buildConfig(const Settings& settings);

// "scheme://host[:port]" of an absolute address; empty when it is not one.
std::string originOf(const std::string& url);
std::string contentSecurityPolicy(const Settings& settings);

// Runs `work` on a fresh thread with an 8 MiB stack and waits for it. False when the
// thread could not be started.
bool runOnLargeStack(const std::function<void()>& work);

}  // namespace orvani::app
