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
#include "pane/back_office.hpp"
#include "config.hpp"
#include "core_commands.hpp"
#include "dispatcher.hpp"
#include "host_services.hpp"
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

  const std::filesystem::path storeDir = options.dataDir.empty() ? sql::defaultDataDir() : options.dataDir;

  // One counter per store: a later start on the same data folder hands over and ends, and
  // one that can reach no running counter there refuses to start.
  std::unique_ptr<SingleInstance> instance;
  std::string instanceError;
  switch (SingleInstance::acquire(identifier, storeDir, args, instance, instanceError)) {
    case SingleInstance::Role::HandedOver:
      return 0;
    case SingleInstance::Role::Refused:
      std::cerr << "orvani-counter: " << instanceError << "; not starting a second one\n";
      return 1;
    case SingleInstance::Role::Primary:
      if (!instanceError.empty()) std::cerr << "orvani-counter: " << instanceError << "\n";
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
  // The local database is opened lazily by the first plugin:sql|load, never at start.
  HostServices services(*shell, {storeDir, webDir, options.printToPdf});
  registerCommands(dispatcher, services, config,
                   {[sh](int status) { sh->quit(status); }, [args] { return execSelf(args); }});
  pane::BackOffice backOffice(dispatcher, *shell, services.printer, state.paneVisible,
                              config.settings.backOfficeDomain);
  auto updater = update::registerUpdater(dispatcher, *shell, config,
                                         {shellOptions.trustedCertificatePem, shellOptions.trustedCertificateHost});
  shell->setMessageHandler([&dispatcher](const shell::Sender& s, const std::string& body, shell::Reply reply) {
    dispatcher.onMessage(s, body, std::move(reply));
  });

  if (!shell->createWindow(config.mainWindow)) {
    std::cerr << "running the application failed: cannot create the main window\n";
    return 1;
  }
  // Set only now that the window exists; the instance is let go before the shell.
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

  // For the start-up benchmark: one line when the first page has loaded.
  if (std::getenv("ORVANI_TRACE_STARTUP") != nullptr) {
    shell->setPageLoadHook("main", [startedAt, once = std::make_shared<bool>(false)](const std::string&) {
      if (std::exchange(*once, true)) return;
      const auto us =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - startedAt).count();
      std::fprintf(stderr, "orvani: first page loaded after %lld us\n", static_cast<long long>(us));
    });
  }
  shell->setPrintHook("main", [&services] {
    std::string error;
    services.printer.printView("main", error);
  });
  // The main view shows only the carried pages; anything else would gain the channel.
  const std::string trusted = config.origin + "/";
  shell->setNavigationHook("main", [trusted](const std::string& url) { return url.rfind(trusted, 0) == 0; });

  // Start-up hook: when the main window exists, the back-office pane follows its size.
  backOffice.attachToMainWindow();

  const int status = shell->run();
  // The hand-over listener may post to the shell: it goes before the shell does.
  instance.reset();
  return status;
}

}  // namespace orvani::app
