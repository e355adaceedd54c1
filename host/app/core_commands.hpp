// Commands every build offers the main window: application facts and process control.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config.hpp"
#include "dispatcher.hpp"

namespace orvani::app {

struct ProcessControl {
  std::function<void(int status)> exit;
  // Replaces this process with a fresh start of the same program; returns only on failure.
  std::function<std::string()> restart;
};

void registerCoreCommands(Dispatcher& dispatcher, const Config& config, ProcessControl process);

// Replaces the process image with `argv` run again; after an update, the new version.
std::string execSelf(const std::vector<std::string>& argv);

}  // namespace orvani::app
