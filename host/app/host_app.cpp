#include "host_app.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "assets.hpp"
#include "build_settings.hpp"
#include "common/user_dirs.hpp"
#include "config.hpp"
#include "host_wiring.hpp"
#include "shell/compositing.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "single_instance.hpp"

namespace orvani::app {

namespace {

struct Options {
  std::filesystem::path dataDir;  // empty: the per-user directories
  bool automation = false;
  std::filesystem::path printToPdf;
  std::optional<std::string> compositing;  // --compositing=auto|on|off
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
    } else if (a.rfind("--compositing=", 0) == 0) {
      o.compositing = a.substr(std::string("--compositing=").size());
    }
    // Anything else (a desktop launcher's file argument, say) is ignored.
  }
  return o;
}

std::ostream& complain() { return std::cerr << build::kProgramName << ": "; }

// The store's folder and the web data's folder: one given folder for both, or the user's.
std::optional<UserDirs> folders(const Options& options) {
  if (!options.dataDir.empty()) return UserDirs{options.dataDir, options.dataDir};
  return userDirs(build::kIdentifier);
}

// One counter per store: a later start on the same data folder hands over and ends, and
// one that can reach no running counter there refuses to start. Answers the exit status
// when this process is not the one to run.
std::optional<int> claimStore(const std::filesystem::path& storeDir, const std::vector<std::string>& args,
                              std::unique_ptr<SingleInstance>& instance) {
  std::string error;
  switch (SingleInstance::acquire(build::kIdentifier, storeDir, args, instance, error)) {
    case SingleInstance::Role::HandedOver:
      return 0;
    case SingleInstance::Role::Refused:
      complain() << error << "; not starting a second one\n";
      return 1;
    case SingleInstance::Role::Primary:
      if (!error.empty()) complain() << error << "\n";
      break;
  }
  return std::nullopt;
}

// The configuration record, built on its own thread with a large stack.
std::optional<Config> configure(int& status) {
  std::optional<Config> config;
  std::string error;
  const bool started = runOnLargeStack([&] {
    try {
      config = buildConfig(compiledSettings());
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    status = 101;
  } else if (!config) {
    std::cerr << "creating the configuration failed: " << error << "\n";
    status = 101;
  }
  return config;
}

// Demo builds only: the local stand-in back office serves a certificate it made itself.
update::TlsPin standInCertificate(const Config& config) {
  const char* certFile = std::getenv("ORVANI_DEV_TLS_CERT");
  if (certFile == nullptr || std::string(build::kProfile) != "demo") return {};
  std::ifstream in(certFile);
  std::stringstream pem;
  pem << in.rdbuf();
  return {pem.str(), config.settings.backOfficeDomain};
}

// GPU compositing where a GPU draws it; the engineer may force either way.
bool compositingOn(const Options& options) {
  const char* env = std::getenv("ORVANI_COMPOSITING");
  shell::GpuProbe probe;
  probe.softwareGlForced = std::getenv("LIBGL_ALWAYS_SOFTWARE") != nullptr;
  const shell::CompositingChoice choice =
      shell::chooseCompositing(options.compositing, env ? std::optional<std::string>(env) : std::nullopt, probe);
  if (std::getenv("ORVANI_TRACE_STARTUP") != nullptr)
    complain() << "compositing " << (choice.on ? "on" : "off") << " (" << choice.note << ")\n";
  return choice.on;
}

shell::GtkShellOptions shellOptions(const Config& config, const Options& options, const std::filesystem::path& webDir,
                                    const update::TlsPin& pin) {
  shell::GtkShellOptions o;
  o.scheme = config.scheme;
  o.messageChannel = config.messageChannel;
  o.assets = [](const std::string& path) { return findAsset(path); };
  o.contentSecurityPolicy = config.contentSecurityPolicy;
  o.dataDir = webDir;
  o.automation = options.automation;
  o.compositing = compositingOn(options);
  o.trustedCertificatePem = pin.certificatePem;
  o.trustedCertificateHost = pin.host;
  o.mainWindow = config.mainWindow.label;
  o.applicationName = config.programName;
  o.applicationVersion = config.version;
  return o;
}

// For the start-up benchmark: one line when the first page has loaded.
void traceFirstPage(shell::Shell& shell, const std::string& label, std::chrono::steady_clock::time_point startedAt) {
  if (std::getenv("ORVANI_TRACE_STARTUP") == nullptr) return;
  shell.setPageLoadHook(label, [startedAt, once = std::make_shared<bool>(false)](const std::string&) {
    if (std::exchange(*once, true)) return;
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - startedAt).count();
    std::fprintf(stderr, "orvani: first page loaded after %lld us\n", static_cast<long long>(us));
  });
}

}  // namespace

int runHost(int argc, char** argv) {
  const auto startedAt = std::chrono::steady_clock::now();
  const Options options = parseOptions(argc, argv);
  const std::vector<std::string> args(argv, argv + argc);

  const std::optional<UserDirs> dirs = folders(options);
  if (!dirs) {
    complain() << "no home folder to keep the counter's files in; give --data-dir\n";
    return 1;
  }
  std::unique_ptr<SingleInstance> instance;
  if (const auto status = claimStore(dirs->config, args, instance)) return *status;

  int status = 0;
  const std::optional<Config> config = configure(status);
  if (!config) return status;

  const update::TlsPin pin = standInCertificate(*config);
  std::string shellError;
  std::unique_ptr<shell::GtkShell> shell =
      shell::GtkShell::create(shellOptions(*config, options, dirs->data, pin), shellError);
  if (!shell) {
    std::cerr << "running the application failed: " << shellError << "\n";
    return 1;
  }
  shell::GtkShell* sh = shell.get();
  // The local database is opened lazily by the first plugin:sql|load, never at start.
  HostParts parts(*shell, *config,
                  {{dirs->config, dirs->data, options.printToPdf},
                   {[sh](int code) { sh->quit(code); }, [args] { return execSelf(args); }},
                   pin});
  connectChannel(*shell, parts.dispatcher);
  if (!openMainWindow(*shell, *config, parts)) {
    std::cerr << "running the application failed: cannot create the main window\n";
    return 1;
  }
  // Set only now that the window exists; the instance is let go before the shell.
  if (instance) {
    instance->onActivate([sh, label = config->mainWindow.label](std::vector<std::string>, std::string) {
      sh->post([sh, label] { bringForward(*sh, label); });
    });
  }
  traceFirstPage(*shell, config->mainWindow.label, startedAt);

  status = shell->run();
  // The hand-over listener may post to the shell: it goes before the shell does.
  instance.reset();
  return status;
}

}  // namespace orvani::app
