// The services the host offers the page and the commands that reach them, wired the same
// way in the program and in tests against the fake shell.
#pragma once

#include <filesystem>

#include "config.hpp"
#include "core_commands.hpp"
#include "dispatcher.hpp"
#include "print/print_service.hpp"
#include "secret_store.hpp"
#include "serial_queue.hpp"
#include "sql_service.hpp"

namespace orvani::app {

struct ServicePaths {
  std::filesystem::path storeDir;    // the local database's folder
  std::filesystem::path webDir;      // web data and the session file
  std::filesystem::path printToPdf;  // empty: prints go to the print dialog
};

// Each queue is paired with the service it calls, so at exit a queue stops and drains
// before its service goes.
struct HostServices {
  HostServices(shell::Shell& shell, const ServicePaths& paths,
               SecretStore::Backend secretBackend = SecretStore::Backend::Auto);

  ServiceQueue<sql::SqlService> sql;
  // Selects that only read, beside the SQL queue; declared after it, so it stops first
  // and a select it hands over still finds the SQL queue running.
  SerialQueue sqlReads;
  ServiceQueue<SecretStore> secrets;
  print::PrintService printer;
};

// plugin:sql|load, execute and close on the SQL queue; select on the reading queue when
// it only reads, else on the SQL queue.
void registerSqlCommands(Dispatcher& dispatcher, ServiceQueue<sql::SqlService>& sql, SerialQueue& reads);
// session_get, session_set, session_remove, on the secret store's queue.
void registerSessionCommands(Dispatcher& dispatcher, ServiceQueue<SecretStore>& secrets);
// print_page, inline.
void registerPrintCommand(Dispatcher& dispatcher, print::PrintService& printer);

}  // namespace orvani::app
