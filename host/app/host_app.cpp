#include "host_app.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iostream>
#include <memory>

#include "assets.hpp"
#include "build_settings.hpp"
#include "print/print_service.hpp"
#include "secret_store.hpp"
#include "sql_service.hpp"
#include "config.hpp"
#include "core_commands.hpp"
#include "dispatcher.hpp"
#include "serial_queue.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "single_instance.hpp"
#include "update/commands.hpp"

namespace orvani::app {

namespace {

struct Options {
  std::filesystem::path dataDir;  // empty: the per-user directories
  bool automation = false;
  std::filesystem::path printToPdf;
};

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--data-dir" && i + 1 < argc) {
      o.dataDir = argv[++i];
    } else if (a == "--automation") {
      o.automation = true;
    } else if (a == "--print-to-pdf" && i + 1 < argc) {
      o.printToPdf = argv[++i];
    }
    // Anything else (a desktop launcher's file argument, say) is ignored.
  }
  return o;
}

std::filesystem::path xdgDir(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (v != nullptr && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / fallback;
}

// State shared by the commands and the main window's handlers for the whole run.
struct HostState {
  std::atomic<bool> paneVisible{false};
};

}  // namespace

int runHost(int argc, char** argv) {
  const auto startedAt = std::chrono::steady_clock::now();
  const Options options = parseOptions(argc, argv);
  const std::vector<std::string> args(argv, argv + argc);
  const std::string identifier = "com.ostrevin.desktop";

  // Single instance, bound to the bundle identifier. A later start hands over and ends.
  std::unique_ptr<SingleInstance> instance;
  std::string instanceError;
  switch (SingleInstance::acquire(identifier, args, instance, instanceError)) {
    case SingleInstance::Role::HandedOver:
      return 0;
    case SingleInstance::Role::Failed:
      std::cerr << "single-instance check failed (" << instanceError << "); starting anyway\n";
      break;
    case SingleInstance::Role::Primary:
      break;
  }

  HostState state;

  // Configuration record, built on its own thread with a large stack.
  Config config;
  bool built = false;
  std::string buildError;
  const bool started = runOnLargeStack([&] {
    try {
      config = buildConfig(compiledSettings());
      built = true;
    } catch (const std::exception& e) {
      buildError = e.what();
    }
  });
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return 101;
  }
  if (!built) {
    std::cerr << "creating the configuration failed: " << buildError << "\n";
    return 101;
  }

  const std::filesystem::path webDir =
      options.dataDir.empty() ? xdgDir("XDG_DATA_HOME", ".local/share") / identifier : options.dataDir;

  shell::GtkShellOptions shellOptions;
  shellOptions.scheme = config.scheme;
  shellOptions.assets = [](const std::string& path) { return findAsset(path); };
  shellOptions.contentSecurityPolicy = config.contentSecurityPolicy;
  shellOptions.dataDir = webDir;
  shellOptions.automation = options.automation;
  shellOptions.applicationName = "orvani-counter";
  shellOptions.applicationVersion = config.version;
  // Demo builds only: the local stand-in back office serves a certificate it made itself.
  if (const char* certFile = std::getenv("ORVANI_DEV_TLS_CERT");
      certFile != nullptr && std::string(build::kProfile) == "demo") {
    std::ifstream in(certFile);
    std::stringstream pem;
    pem << in.rdbuf();
    shellOptions.trustedCertificatePem = pem.str();
    shellOptions.trustedCertificateHost = config.settings.backOfficeDomain;
  }
  std::string shellError;
  std::unique_ptr<shell::GtkShell> shell = shell::GtkShell::create(shellOptions, shellError);
  if (!shell) {
    std::cerr << "running the application failed: " << shellError << "\n";
    return 1;
  }

  Dispatcher dispatcher(*shell, config.origin);
  shell::GtkShell* sh = shell.get();
  registerCoreCommands(dispatcher, config,
                       {[sh](int status) { sh->quit(status); }, [args] { return execSelf(args); }});
  auto updater = update::registerUpdater(dispatcher, *shell, config,
                                         {shellOptions.trustedCertificatePem, shellOptions.trustedCertificateHost});

  // The local database: opened lazily by the first plugin:sql|load, never at start.
  SerialQueue sqlQueue;
  sql::SqlService sqlService(options.dataDir.empty() ? sql::defaultDataDir() : options.dataDir);
  for (const char* name : {"plugin:sql|load", "plugin:sql|execute", "plugin:sql|select", "plugin:sql|close"}) {
    dispatcher.addQueued(name, sqlQueue, [&sqlService, name](const nlohmann::json& a, const shell::Sender&) {
      auto r = sqlService.handleText(name, a);
      if (!r) return Outcome::failure(std::string("command ") + name + " not found");
      return r->ok ? Outcome::successText(std::move(r->json)) : Outcome::failure(std::move(r->error));
    });
  }

  // The signed-in session, kept out of web storage.
  SerialQueue secretQueue;
  SecretStore secrets(webDir);
  auto keyOf = [](const nlohmann::json& a) {
    auto it = a.find("key");
    if (it == a.end() || !it->is_string() || it->get<std::string>().empty())
      throw std::invalid_argument("session storage needs a key");
    return it->get<std::string>();
  };
  dispatcher.addQueued("session_get", secretQueue, [&secrets, keyOf](const nlohmann::json& a, const shell::Sender&) {
    auto v = secrets.get(keyOf(a));
    return Outcome::success(v ? nlohmann::json(*v) : nlohmann::json());
  });
  dispatcher.addQueued("session_set", secretQueue, [&secrets, keyOf](const nlohmann::json& a, const shell::Sender&) {
    auto it = a.find("value");
    if (it == a.end() || !it->is_string()) throw std::invalid_argument("session storage needs a text value");
    secrets.set(keyOf(a), it->get<std::string>());
    return Outcome::success();
  });
  dispatcher.addQueued("session_remove", secretQueue,
                       [&secrets, keyOf](const nlohmann::json& a, const shell::Sender&) {
                         secrets.remove(keyOf(a));
                         return Outcome::success();
                       });

  // Receipts: print_page from the page, and the page's own window.print().
  if (!options.printToPdf.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.printToPdf, ec);
  }
  print::PrintService printer(*shell, options.printToPdf);
  dispatcher.addInline("print_page", [&printer](const nlohmann::json&, const shell::Sender& s) {
    std::string error;
    return printer.printView(s.label, error) ? Outcome::success() : Outcome::failure(error);
  });
  shell->setMessageHandler([&dispatcher](const shell::Sender& s, const std::string& body, shell::Reply reply) {
    dispatcher.onMessage(s, body, std::move(reply));
  });

  if (instance) {
    instance->onActivate([sh](std::vector<std::string>, std::string) {
      sh->post([sh] {
        // Each step may fail on its own; the next one is still worth trying.
        if (!sh->exists("main")) return;
        sh->unminimize("main");
        sh->show("main");
        sh->focus("main");
      });
    });
  }

  if (!shell->createWindow(config.mainWindow)) {
    std::cerr << "running the application failed: cannot create the main window\n";
    return 1;
  }
  // For the start-up benchmark: one line when the first page has loaded.
  if (std::getenv("ORVANI_TRACE_STARTUP") != nullptr) {
    shell->setPageLoadHook("main", [startedAt, once = std::make_shared<bool>(false)](const std::string&) {
      if (std::exchange(*once, true)) return;
      const auto us =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - startedAt).count();
      std::fprintf(stderr, "orvani: first page loaded after %lld us\n", static_cast<long long>(us));
    });
  }
  shell->setPrintHook("main", [&printer] {
    std::string error;
    printer.printView("main", error);
  });
  // The main view shows only the carried pages; anything else would gain the channel.
  const std::string trusted = config.origin + "/";
  shell->setNavigationHook("main", [trusted](const std::string& url) { return url.rfind(trusted, 0) == 0; });

  // Start-up hook: when the main window exists, the back-office pane's resize handler
  // (with `state.paneVisible`) is attached here.
  (void)state;

  const int status = shell->run();
  instance.reset();
  return status;
}

}  // namespace orvani::app
