// The counter's parts above the shell and how they are joined: every service with its
// commands, the back office, and the main window's handlers. The program and the tests
// against the fake shell build the host through these same functions.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "config.hpp"
#include "core_commands.hpp"
#include "dispatcher.hpp"
#include "host_services.hpp"
#include "pane/back_office.hpp"
#include "shell/shell.hpp"
#include "update/commands.hpp"

namespace orvani::app {

struct HostSetup {
  ServicePaths paths;
  ProcessControl process;
  update::TlsPin pin;  // the certificate the demo build trusts for its stand-in server
  SecretStore::Backend secrets = SecretStore::Backend::Auto;
};

// Built in the order the parts need each other and taken apart in reverse: the back office
// and the updater stop their workers before the services and the dispatcher they use.
class HostParts {
 public:
  HostParts(shell::Shell& shell, const Config& config, const HostSetup& setup);

  Dispatcher dispatcher;
  HostServices services;
  // Whether the page wants the back-office pane on screen; commands and the main
  // window's resize handler share it.
  std::atomic<bool> paneVisible{false};
  std::unique_ptr<update::UpdateCommands> updater;
  pane::BackOffice backOffice;
};

// The commands of the core, the store, the session and printing; the updater and the back
// office register theirs as they are made.
void registerCommands(Dispatcher& dispatcher, HostServices& services, const Config& config, ProcessControl process);

// Hands the page's messages to the dispatcher.
void connectChannel(shell::Shell& shell, Dispatcher& dispatcher);
// Creates the main window and sets its handlers: it shows only the carried pages, the
// page's own print prints it, and the back-office pane follows its size. False when the
// window cannot be made.
bool openMainWindow(shell::Shell& shell, const Config& config, HostParts& parts);
// A second start: the main window leaves the task bar, shows and takes the focus; each
// step is tried even when the one before failed.
void bringForward(shell::Shell& shell, const std::string& label);

}  // namespace orvani::app
