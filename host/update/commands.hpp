// The updater's page commands: plugin:updater|check, |download (with its progress
// channel) and |install. Checks and installs run on one worker, downloads on another,
// so a long download never holds up a check.
#pragma once

#include <memory>
#include <string>

#include "config.hpp"
#include "dispatcher.hpp"
#include "serial_queue.hpp"
#include "shell/shell.hpp"
#include "updater.hpp"

namespace orvani::update {

// The certificate the demo build trusts for its stand-in server, if any.
struct TlsPin {
  std::string certificatePem;
  std::string host;
};

// The service and its two workers. Going away stops running downloads first, so the
// workers finish quickly and join.
class UpdateCommands {
 public:
  explicit UpdateCommands(UpdaterSettings settings) : service(std::move(settings)) {}
  ~UpdateCommands() { service.stop(); }
  UpdateCommands(const UpdateCommands&) = delete;
  UpdateCommands& operator=(const UpdateCommands&) = delete;

  UpdaterService service;
  app::SerialQueue checks;
  app::SerialQueue downloads;
};

// Registers the commands; they live as long as the answer.
std::unique_ptr<UpdateCommands> registerUpdater(app::Dispatcher& dispatcher, shell::Shell& shell,
                                                const app::Config& config, const TlsPin& pin);

// A progress message to the page's channel `id` (start, chunk, finish) as a script.
std::string channelScript(std::int64_t id, const nlohmann::json& message);

}  // namespace orvani::update
