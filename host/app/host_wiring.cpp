/*
 * Builds the dispatcher, services, updater and back office on top of a shell and joins them to its
 * main window. openMainWindow needs a finished HostParts, because it hooks the printer and the
 * back office to the new window. The message handler and the print hook keep references into those
 * parts, so neither may run once the parts are gone.
 */
#include "host_wiring.hpp"

namespace orvani::app {

// Members are initialized in declaration order, so paneVisible is ready before backOffice takes
// it, although this list does not name it.
HostParts::HostParts(shell::Shell& shell, const Config& config, const HostSetup& setup)
    : dispatcher(shell, config.origin),
      services(shell, setup.paths, setup.secrets),
      updater(update::registerUpdater(dispatcher, shell, config, setup.pin)),
      backOffice(dispatcher, shell, services.printer, paneVisible, config.settings.backOfficeDomain) {
  registerCommands(dispatcher, services, config, setup.process);
}

void registerCommands(Dispatcher& dispatcher, HostServices& services, const Config& config, ProcessControl process) {
  registerCoreCommands(dispatcher, config, std::move(process));
  registerSqlCommands(dispatcher, services.sql, services.sqlReads);
  registerSessionCommands(dispatcher, services.secrets);
  registerPrintCommand(dispatcher, services.printer);
}

void connectChannel(shell::Shell& shell, Dispatcher& dispatcher) {
  shell.setMessageHandler([&dispatcher](const shell::Sender& s, const std::string& body, shell::Reply reply) {
    dispatcher.onMessage(s, body, std::move(reply));
  });
}

bool openMainWindow(shell::Shell& shell, const Config& config, HostParts& parts) {
  const std::string& label = config.mainWindow.label;
  if (!shell.createWindow(config.mainWindow)) return false;
  print::PrintService& printer = parts.services.printer;
  shell.setPrintHook(label, [&printer, label] {
    std::string error;
    printer.printView(label, error);
  });
  // The main view shows only the carried pages; anything else would gain the channel.
  const std::string trusted = config.origin + "/";
  shell.setNavigationHook(label, [trusted](const std::string& url) { return url.rfind(trusted, 0) == 0; });
  parts.backOffice.attachToMainWindow();
  return true;
}

void bringForward(shell::Shell& shell, const std::string& label) {
  // Without a window of this label the call does nothing.
  if (!shell.exists(label)) return;
  shell.unminimize(label);
  shell.show(label);
  shell.focus(label);
}

}  // namespace orvani::app
