#include "dispatcher.hpp"

namespace orvani::app {

using nlohmann::json;

namespace {

std::string text(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) throw std::invalid_argument(std::string("missing text argument ") + key);
  return it->get<std::string>();
}

}  // namespace

Dispatcher::Dispatcher(shell::Shell& shell, std::string trustedOrigin)
    : shell_(shell), trustedOrigin_(std::move(trustedOrigin)) {
  addEventCommands();
}

void Dispatcher::addInline(const std::string& name, SyncHandler handler) {
  commands_[name] = [h = std::move(handler)](const json& args, const shell::Sender& s, Respond respond) {
    respond(h(args, s));
  };
}

void Dispatcher::addQueued(const std::string& name, SerialQueue& queue, SyncHandler handler) {
  commands_[name] = [&queue, h = std::move(handler)](const json& args, const shell::Sender& s, Respond respond) {
    queue.push([h, args, s, respond] { respond(h(args, s)); });
  };
}

void Dispatcher::addAsync(const std::string& name, AsyncHandler handler) { commands_[name] = std::move(handler); }

bool Dispatcher::allowed(const shell::Sender& sender) const {
  // Only the main window's own pages: the label alone is not enough, since a page of
  // another origin could have been navigated into that view.
  const std::string prefix = trustedOrigin_ + "/";
  return sender.label == "main" && sender.url.compare(0, prefix.size(), prefix) == 0;
}

void Dispatcher::onMessage(const shell::Sender& sender, const std::string& body, shell::Reply reply) {
  std::string name;
  json args = json::object();
  try {
    json msg = json::parse(body);
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
      reply(false, "malformed command message");
      return;
    }
    name = msg["cmd"].get<std::string>();
    if (msg.contains("args") && !msg["args"].is_null()) {
      if (!msg["args"].is_object()) {
        reply(false, "command arguments must be an object");
        return;
      }
      args = msg["args"];
    }
  } catch (const json::exception&) {
    reply(false, "malformed command message");
    return;
  }

  if (!allowed(sender)) {
    reply(false, "command " + name + " not allowed");
    return;
  }
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    reply(false, "command " + name + " not found");
    return;
  }

  // The reply must reach the page from the UI thread, however the handler finishes.
  auto shared = std::make_shared<shell::Reply>(std::move(reply));
  shell::Shell* shell = &shell_;
  Respond respond = [shell, shared](Outcome o) {
    auto deliver = [shared, o = std::move(o)] {
      if (!*shared) return;  // answered already
      if (o.ok && !o.text.empty()) {
        (*shared)(true, o.text);
      } else if (o.ok) {
        (*shared)(true, o.value.dump(-1, ' ', false, json::error_handler_t::replace));
      } else {
        (*shared)(false, o.error);
      }
      *shared = nullptr;
    };
    if (shell->onUiThread()) {
      deliver();
    } else {
      shell->post(std::move(deliver));
    }
  };
  try {
    it->second(args, sender, respond);
  } catch (const std::exception& e) {
    respond(Outcome::failure(e.what()));
  }
}

std::string Dispatcher::eventScript(const std::string& event, const json& payload) {
  // Both parts travel as JSON string literals, so nothing in them can end the call.
  const json e = event;
  const json p = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  return "window.__orvaniEvent && window.__orvaniEvent(" + e.dump() + ", " + p.dump() + ");";
}

void Dispatcher::emit(const std::string& event, const json& payload) {
  for (const auto& [label, events] : listeners_) {
    if (events.count(event)) shell_.evaluate(label, eventScript(event, payload));
  }
}

void Dispatcher::emitTo(const std::string& label, const std::string& event, const json& payload) {
  auto it = listeners_.find(label);
  if (it != listeners_.end() && it->second.count(event)) shell_.evaluate(label, eventScript(event, payload));
}

void Dispatcher::addEventCommands() {
  addInline("plugin:event|listen", [this](const json& args, const shell::Sender& s) {
    listeners_[s.label].insert(text(args, "event"));
    return Outcome::success();
  });
  addInline("plugin:event|unlisten", [this](const json& args, const shell::Sender& s) {
    listeners_[s.label].erase(text(args, "event"));
    return Outcome::success();
  });
  addInline("plugin:event|emit", [this](const json& args, const shell::Sender&) {
    emit(text(args, "event"), args.value("payload", json()));
    return Outcome::success();
  });
  addInline("plugin:event|emit_to", [this](const json& args, const shell::Sender&) {
    emitTo(text(args, "target"), text(args, "event"), args.value("payload", json()));
    return Outcome::success();
  });
}

}  // namespace orvani::app
