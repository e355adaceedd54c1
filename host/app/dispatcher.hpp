// Routes page commands by exact name, enforces who may call, and delivers host events.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "serial_queue.hpp"
#include "shell/shell.hpp"

namespace orvani::app {

struct Outcome {
  bool ok = true;
  nlohmann::json value;
  std::string error;
  // A result that is already JSON text (large SQL results) goes out as it is.
  std::string text;
  static Outcome success(nlohmann::json v = nullptr) { return {true, std::move(v), {}, {}}; }
  static Outcome successText(std::string json) { return {true, nullptr, {}, std::move(json)}; }
  static Outcome failure(std::string e) { return {false, nullptr, std::move(e), {}}; }
};

// Answers once; safe to call from any thread (the answer is carried to the UI thread).
using Respond = std::function<void(Outcome)>;
using AsyncHandler = std::function<void(const nlohmann::json& args, const shell::Sender&, Respond)>;
using SyncHandler = std::function<Outcome(const nlohmann::json& args, const shell::Sender&)>;

class Dispatcher {
 public:
  // trustedOrigin: the origin of the carried interface, e.g. "app://localhost".
  Dispatcher(shell::Shell& shell, std::string trustedOrigin);

  // Runs on the UI thread, answers before returning.
  void addInline(const std::string& name, SyncHandler handler);
  // Runs on the given worker queue, in order of arrival.
  void addQueued(const std::string& name, SerialQueue& queue, SyncHandler handler);
  // Starts on the UI thread and answers whenever it is done.
  void addAsync(const std::string& name, AsyncHandler handler);

  // Entry point for the shell's message channel.
  void onMessage(const shell::Sender& sender, const std::string& body, shell::Reply reply);

  // Host → page events, to every webview that listens / to one label.
  void emit(const std::string& event, const nlohmann::json& payload);
  void emitTo(const std::string& label, const std::string& event, const nlohmann::json& payload);

  bool allowed(const shell::Sender& sender) const;
  static std::string eventScript(const std::string& event, const nlohmann::json& payload);

 private:
  void addEventCommands();

  shell::Shell& shell_;
  std::string trustedOrigin_;
  std::map<std::string, AsyncHandler> commands_;
  std::map<std::string, std::set<std::string>> listeners_;  // label → events
};

}  // namespace orvani::app
