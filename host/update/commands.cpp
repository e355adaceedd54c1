/*
 * Binds the page's updater commands to the updater service and turns what happens in them into an
 * Outcome. registerUpdater copies the configuration into the service's settings and queues check
 * and install on one worker and download on the other. Each handler runs inside guarded, which
 * converts exceptions to failures. A download also feeds a Progress, whose hooks go to the service
 * and which posts scripts to the calling page through the shell.
 */
#include "commands.hpp"

#include <iostream>

namespace orvani::update {

using app::Outcome;
using nlohmann::json;

namespace {

std::uint32_t ridArg(const json& args, const char* key) {
  auto it = args.find(key);
  // Reading 64 bits before narrowing keeps 4294967296 from wrapping to handle 0. Negative numbers
  // and fractions are refused too.
  if (it == args.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX)
    app::invalidArgs(std::string(key) + " must be a handle");
  return it->get<std::uint32_t>();
}

// No exception leaves a worker: each becomes the command's failure text.
template <typename F>
Outcome guarded(const char* what, F&& body) {
  try {
    return body();
  } catch (const app::CommandError& e) {
    return Outcome::failure(e.kind(), e.what());
  } catch (const std::exception& e) {
    // A network, signature or disk failure: the banner only needs to know it failed.
    std::cerr << what << " failed: " << e.what() << "\n";
    return Outcome::failure(FailureKind::Io, e.what());
  } catch (...) {
    return Outcome::failure(FailureKind::Io, std::string(what) + " failed");
  }
}

// Sends the download's progress to the page's channel. Chunks are gathered so the page
// gets a message per 256 KiB rather than one per network read.
class Progress {
 public:
  Progress(shell::Shell& shell, std::string label, const json& channel) : shell_(shell), label_(std::move(label)) {
    if (channel.is_object()) {
      auto it = channel.find("channel");
      if (it != channel.end() && it->is_number_integer()) id_ = it->get<std::int64_t>();
    }
  }

  // The hooks hold this object's address, so it must outlive the download they are passed to.
  FetchHooks hooks() {
    return {[this](std::optional<std::uint64_t> length) {
              send({{"kind", "start"}, {"contentLength", length ? json(*length) : json()}});
            },
            [this](std::size_t n) {
              pending_ += n;
              // With reads of 100 KiB the third brings pending_ to 300 KiB, so one message carries
              // 307200 bytes and the count restarts at 0.
              if (pending_ >= kBatch) flush();
            }};
  }

  void finish() {
    // What is left is under one batch and would otherwise not reach the page.
    flush();
    send({{"kind", "finish"}});
  }

 private:
  static constexpr std::size_t kBatch = 256 * 1024;

  void flush() {
    if (pending_ == 0) return;
    send({{"kind", "chunk"}, {"chunkLength", pending_}});
    pending_ = 0;
  }

  void send(const json& message) {
    // The id stays -1 when the page gave no usable channel; the download then runs without
    // messages.
    if (id_ < 0) return;
    shell::Shell* sh = &shell_;
    // The posted function takes copies of the label and script and no pointer to this object,
    // since it may run after the download handler has returned.
    sh->post([sh, label = label_, script = channelScript(id_, message)] { sh->evaluate(label, script); });
  }

  shell::Shell& shell_;
  std::string label_;
  std::int64_t id_ = -1;
  std::size_t pending_ = 0;
};

}  // namespace

std::string channelScript(std::int64_t id, const json& message) {
  // The message travels as a JSON string literal, so nothing in it can end the call.
  const json text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  return "window.__orvaniChannel && window.__orvaniChannel(" + std::to_string(id) + ", " + text.dump() + ");";
}

std::unique_ptr<UpdateCommands> registerUpdater(app::Dispatcher& d, shell::Shell& shell, const app::Config& config,
                                                const TlsPin& pin) {
  UpdaterSettings s;
  s.endpoint = config.settings.updateEndpoint;
  s.publicKey = config.settings.updaterPublicKey;
  s.currentVersion = config.version;
  s.userAgent = config.programName + "/" + config.version;
  s.pinnedCertificatePem = pin.certificatePem;
  s.pinnedHost = pin.host;
  auto commands = std::make_unique<UpdateCommands>(std::move(s));
  // The handlers keep this plain pointer; it stays good when the unique_ptr is moved to the
  // caller, but not after the caller destroys the object.
  UpdateCommands* c = commands.get();

  d.addQueued("plugin:updater|check", c->checks, [c](const json&, const shell::Sender&) {
    return guarded("update check", [&] { return Outcome::success(c->service.check()); });
  });
  d.addQueued("plugin:updater|download", c->downloads, [c, &shell](const json& args, const shell::Sender& sender) {
    return guarded("update download", [&] {
      Progress progress(shell, sender.label, args.value("onEvent", json()));
      const std::uint32_t rid = c->service.download(ridArg(args, "rid"), progress.hooks());
      progress.finish();
      return Outcome::success(rid);
    });
  });
  d.addQueued("plugin:updater|install", c->checks, [c](const json& args, const shell::Sender&) {
    return guarded("update install", [&] {
      c->service.install(ridArg(args, "updateRid"), ridArg(args, "bytesRid"));
      return Outcome::success();
    });
  });
  return commands;
}

}  // namespace orvani::update
