// Routes page commands by exact name, enforces who may call, and delivers host events.
// Every command answers exactly once, with a result or with a failure of a kind
// (common/failure.hpp); nothing a handler throws ends the program.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>

#include "common/failure.hpp"
#include "serial_queue.hpp"
#include "shell/shell.hpp"

namespace orvani::app {

struct Outcome {
  bool ok = true;
  nlohmann::json value;
  std::string error;
  // A result that is already JSON text (large SQL results) goes out as it is.
  std::string text;
  FailureKind kind = FailureKind::Internal;
  static Outcome success(nlohmann::json v = nullptr) { return {true, std::move(v), {}, {}}; }
  static Outcome successText(std::string json) { return {true, nullptr, {}, std::move(json)}; }
  static Outcome failure(FailureKind kind, std::string e) { return {false, nullptr, std::move(e), {}, kind}; }
};

// A failure a handler expects (arguments it cannot use, a step that was refused): thrown
// from any handler, it is answered with its kind and message and not logged.
class CommandError : public std::runtime_error {
 public:
  CommandError(FailureKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  FailureKind kind() const noexcept { return kind_; }

 private:
  FailureKind kind_;
};

// "invalid args: <what>", the form every handler uses for arguments it cannot use.
[[noreturn]] void invalidArgs(const std::string& what);
// The text argument `key` of `args`; a missing or non-text one is invalid.
std::string textArg(const nlohmann::json& args, const char* key);

// Answers once; safe to call from any thread (the answer is carried to the UI thread).
using Respond = std::function<void(Outcome)>;
// Handlers receive the arguments as their own: the dispatcher moves, never copies them.
using AsyncHandler = std::function<void(nlohmann::json args, const shell::Sender&, Respond)>;
using SyncHandler = std::function<Outcome(const nlohmann::json& args, const shell::Sender&)>;

class Dispatcher {
 public:
  // Messages nesting deeper than this are refused before anything walks them: copying or
  // printing JSON recurses, and 100,000 levels overflow the UI thread's stack.
  static constexpr int kMaxDepth = 64;

  // trustedOrigin: the origin of the carried interface, e.g. "app://localhost".
  Dispatcher(shell::Shell& shell, std::string trustedOrigin);

  // Runs on the UI thread, answers before returning.
  void addInline(const std::string& name, SyncHandler handler);
  // Runs on the given worker queue, in order of arrival. The queue must stop before the
  // things the handler uses are destroyed (see ServiceQueue).
  void addQueued(const std::string& name, SerialQueue& queue, SyncHandler handler);
  // Starts on the UI thread and answers whenever it is done; a throw while starting is
  // answered for it.
  void addAsync(const std::string& name, AsyncHandler handler);

  // Entry point for the shell's message channel.
  void onMessage(const shell::Sender& sender, const std::string& body, shell::Reply reply);

  // Events a page emits that the host itself acts on, on the UI thread; the page's own
  // listeners get them too.
  using PageEventHandler = std::function<void(const nlohmann::json& payload)>;
  void onPageEvent(const std::string& event, PageEventHandler handler);

  // Host → page events, to every webview that listens / to one label.
  void emit(const std::string& event, const nlohmann::json& payload);
  void emitTo(const std::string& label, const std::string& event, const nlohmann::json& payload);

  bool allowed(const shell::Sender& sender) const;
  static std::string eventScript(const std::string& event, const nlohmann::json& payload);
  // Whether `text` nests arrays and objects deeper than `limit`; strings are skipped.
  static bool nestsDeeperThan(const std::string& text, int limit);

  // Messages at least this long for a queued command are read on its worker.
  static constexpr std::size_t kReadOnWorkerBytes = 64 * 1024;
  // The command a message names at its very start in the page's own form
  // ({"cmd":"<name>","args":...}); empty when it does not start so.
  static std::string leadingCommand(const std::string& body);

  // Every command name, for tests that go through them all.
  std::vector<std::string> commandNames() const;

 private:
  void addEventCommands();

  // A message read: the command and its arguments, or why it is refused (invalid args).
  struct Read {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    std::string refusal;
  };
  static Read readCommand(const std::string& body);
  Respond respondVia(shell::Reply reply);

  struct Queued {
    SerialQueue* queue;
    std::shared_ptr<const SyncHandler> handler;
  };

  shell::Shell& shell_;
  std::string trustedOrigin_;
  std::map<std::string, AsyncHandler> commands_;
  std::map<std::string, Queued> queued_;                    // the commands added with addQueued
  std::map<std::string, std::set<std::string>> listeners_;  // label → events
  std::map<std::string, PageEventHandler> hostListeners_;   // event → the host's handler
};

}  // namespace orvani::app
