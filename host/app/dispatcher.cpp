/*
 * Carries commands from a page to their handlers and events back to the pages. onMessage reads the
 * JSON, checks the sender, looks the name up in commands_ and hands the handler a Respond that
 * delivers the answer on the UI thread. Long messages for queued commands take a second route
 * through queued_, where the worker does the parsing. Events run the other way, as scripts
 * evaluated in the windows recorded in listeners_. These maps have no lock here, so registering,
 * dispatching and emitting must stay on one thread.
 */
#include "dispatcher.hpp"

#include <iostream>

#include "common/json_parse.hpp"
#include "config.hpp"

namespace orvani::app {

using nlohmann::json;

namespace {

// The failure a throw from a handler becomes. Expected ones keep their kind; anything
// else is a fault of the host, logged so that it can be found.
Outcome failureOf(const std::string& command, std::exception_ptr thrown) {
  try {
    // An exception_ptr doesn't reveal its type; throwing it again lets the catch clauses sort it.
    std::rethrow_exception(thrown);
  } catch (const CommandError& e) {
    return Outcome::failure(e.kind(), e.what());
  } catch (const std::exception& e) {
    std::cerr << "orvani: command " << command << " failed unexpectedly: " << e.what() << "\n";
    return Outcome::failure(FailureKind::Internal, std::string("command ") + command + " failed: " + e.what());
  } catch (...) {
    std::cerr << "orvani: command " << command << " failed unexpectedly\n";
    return Outcome::failure(FailureKind::Internal, "command " + command + " failed");
  }
}

}  // namespace

void invalidArgs(const std::string& what) { throw CommandError(FailureKind::InvalidArgs, "invalid args: " + what); }

std::string textArg(const json& args, const char* key) {
  // On a value that isn't an object find returns end(), so missing arguments and a missing key
  // fail alike. invalidArgs throws, so the iterator is read only when it points at a string.
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) invalidArgs(std::string(key) + " must be a string");
  return it->get<std::string>();
}

Dispatcher::Dispatcher(shell::Shell& shell, std::string trustedOrigin)
    : shell_(shell), trustedOrigin_(std::move(trustedOrigin)) {
  addEventCommands();
}

void Dispatcher::addInline(const std::string& name, SyncHandler handler) {
  // Without this, a name that was queued before would still send its long messages to the old
  // handler and worker.
  queued_.erase(name);
  commands_[name] = [h = std::move(handler)](json args, const shell::Sender& s, Respond respond) {
    respond(h(args, s));
  };
}

namespace {

// Runs a queued handler on its worker. Nothing may escape there: a throw would end the
// whole program.
Outcome runQueued(const std::string& name, const SyncHandler& h, const json& args, const shell::Sender& s) {
  try {
    return h(args, s);
  } catch (...) {
    return failureOf(name, std::current_exception());
  }
}

}  // namespace

void Dispatcher::addQueued(const std::string& name, SerialQueue& queue, SyncHandler handler) {
  // The handler is shared because two routes run it: the closure in commands_ for short messages
  // and the entry in queued_ for long ones. Both keep only the queue's address, so the queue must
  // outlive them.
  auto h = std::make_shared<const SyncHandler>(std::move(handler));
  queued_[name] = {&queue, h};
  commands_[name] = [&queue, name, h](json args, const shell::Sender& s, Respond respond) {
    queue.push(
        [h, name, args = std::move(args), s, respond = std::move(respond)] { respond(runQueued(name, *h, args, s)); });
  };
}

void Dispatcher::addAsync(const std::string& name, AsyncHandler handler) {
  queued_.erase(name);
  commands_[name] = std::move(handler);
}

std::vector<std::string> Dispatcher::commandNames() const {
  std::vector<std::string> out;
  for (const auto& [name, handler] : commands_) out.push_back(name);
  return out;
}

bool Dispatcher::allowed(const shell::Sender& sender) const {
  // Only the main window's own pages: the label alone is not enough, since a page of
  // another origin could have been navigated into that view.
  const std::string prefix = trustedOrigin_ + "/";
  return sender.label == kMainWindow && sender.url.compare(0, prefix.size(), prefix) == 0;
}

// Counts brackets in one flat pass before the parser sees the text. With limit 2, [[1]] passes and
// [[[1]]] stops at the third bracket. Mismatched brackets are left for the parser to refuse.
bool Dispatcher::nestsDeeperThan(const std::string& text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skipping the character after a backslash keeps an escaped quote from ending the string,
      // which would make brackets inside text count as nesting.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Uses no member state, so a worker can call it too. Problems it finds come back in refusal, which
// callers must check before using name or args.
Dispatcher::Read Dispatcher::readCommand(const std::string& body) {
  const auto refused = [](const std::string& message) {
    Read r;
    r.refusal = message;
    return r;
  };
  if (nestsDeeperThan(body, kMaxDepth)) {
    return refused("invalid args: the message nests deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  Read r;
  try {
    json msg = parseJson(body);
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string())
      return refused("malformed command message");
    r.name = msg["cmd"].get<std::string>();
    // Absent and null args are treated alike and leave r.args at its default.
    if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
      if (!a->is_object()) return refused("command arguments must be an object");
      r.args = std::move(*a);
    }
  } catch (const json::exception&) {
    return refused("malformed command message");
  }
  return r;
}

std::string Dispatcher::leadingCommand(const std::string& body) {
  // The page's own form, {"cmd":"<name>","args":...}, with a plain name.
  static constexpr std::string_view kHead = R"({"cmd":")";
  if (body.compare(0, kHead.size(), kHead) != 0) return {};
  const std::size_t end = body.find('"', kHead.size());
  if (end == std::string::npos) return {};
  std::string name = body.substr(kHead.size(), end - kHead.size());
  // The 9 is the length of the text from the name's closing quote through the colon after args.
  // Names with a backslash are turned away because the raw text would differ from the parsed name.
  // An empty result only means the ordinary route is taken.
  if (name.find('\\') != std::string::npos || body.compare(end, 9, R"(","args":)") != 0) return {};
  return name;
}

Respond Dispatcher::respondVia(shell::Reply reply) {
  // The reply must reach the page from the UI thread, however the handler finishes, and
  // only once.
  auto shared = std::make_shared<shell::Reply>(std::move(reply));
  shell::Shell* shell = &shell_;
  return [shell, shared](Outcome o) {
    auto deliver = [shared, o = std::move(o)] {
      // Copies of the Respond share one Reply, emptied after the first answer. It is tested and
      // cleared only on the UI thread, so it needs no lock.
      if (!*shared) return;  // answered already
      // A non-empty text is sent as it stands and value is ignored; otherwise value is serialized,
      // with invalid UTF-8 replaced so that dump doesn't throw over it.
      if (o.ok && !o.text.empty()) {
        (*shared)(true, o.text);
      } else if (o.ok) {
        (*shared)(true, o.value.dump(-1, ' ', false, json::error_handler_t::replace));
      } else {
        (*shared)(false, failureText(o.kind, o.error));
      }
      *shared = nullptr;
    };
    if (shell->onUiThread()) {
      deliver();
    } else {
      shell->post(std::move(deliver));
    }
  };
}

void Dispatcher::onMessage(const shell::Sender& sender, const std::string& body, shell::Reply reply) {
  // Usable only until reply is moved into respondVia; later failures must go through respond. It
  // also answers directly on the calling thread, so onMessage belongs on the UI thread.
  const auto refuse = [&reply](FailureKind kind, const std::string& message) {
    reply(false, failureText(kind, message));
  };
  // A long message (a group of catalog rows, megabytes) for a queued command is read on
  // that command's worker: reading it here held up every key and frame of the window.
  if (body.size() >= kReadOnWorkerBytes) {
    const std::string name = leadingCommand(body);
    if (auto q = queued_.find(name); !name.empty() && q != queued_.end()) {
      // Checked before the push, so a refused sender puts no work on the queue.
      if (!allowed(sender)) return refuse(FailureKind::Denied, "command " + name + " not allowed");
      // body and sender are references that may be gone when the worker runs, hence the copies.
      q->second.queue->push([name, h = q->second.handler, body, sender, respond = respondVia(std::move(reply))] {
        Read r = readCommand(body);
        // Only the name seen at the start is trusted to pick the worker and handler.
        if (r.refusal.empty() && r.name != name) r.refusal = "malformed command message";
        if (!r.refusal.empty()) return respond(Outcome::failure(FailureKind::InvalidArgs, r.refusal));
        respond(runQueued(name, *h, r.args, sender));
      });
      return;
    }
  }
  Read r = readCommand(body);
  if (!r.refusal.empty()) return refuse(FailureKind::InvalidArgs, r.refusal);
  const std::string& name = r.name;
  // Permission comes before the lookup, so a refused page gets the same kind of answer for known
  // and unknown names.
  if (!allowed(sender)) return refuse(FailureKind::Denied, "command " + name + " not allowed");
  auto it = commands_.find(name);
  if (it == commands_.end()) return refuse(FailureKind::NotFound, "command " + name + " not found");
  Respond respond = respondVia(std::move(reply));
  try {
    // The handler gets a copy of respond, leaving one for the catch. If it answered before
    // throwing, the second answer is dropped.
    it->second(std::move(r.args), sender, respond);
  } catch (...) {
    respond(failureOf(name, std::current_exception()));
  }
}

std::string Dispatcher::eventScript(const std::string& event, const json& payload) {
  // Both parts travel as JSON string literals, so nothing in them can end the call.
  const json e = event;
  // The payload is serialized twice, so the page receives JSON text to parse: {"a":1} arrives as
  // the string "{\"a\":1}".
  const json p = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  return "window.__orvaniEvent && window.__orvaniEvent(" + e.dump(-1, ' ', false, json::error_handler_t::replace) +
         ", " + p.dump() + ");";
}

void Dispatcher::emit(const std::string& event, const json& payload) {
  for (const auto& [label, events] : listeners_) {
    if (events.count(event)) shell_.evaluate(label, eventScript(event, payload));
  }
}

void Dispatcher::onPageEvent(const std::string& event, PageEventHandler handler) {
  hostListeners_[event] = std::move(handler);
}

void Dispatcher::emitTo(const std::string& label, const std::string& event, const json& payload) {
  auto it = listeners_.find(label);
  // A window that is unknown or not listening is passed over silently; find avoids creating an
  // entry for it.
  if (it != listeners_.end() && it->second.count(event)) shell_.evaluate(label, eventScript(event, payload));
}

void Dispatcher::addEventCommands() {
  addInline("plugin:event|listen", [this](const json& args, const shell::Sender& s) {
    // emit only asks whether the event is present, so listening twice still brings one call per
    // event, and a single unlisten ends it.
    listeners_[s.label].insert(textArg(args, "event"));
    return Outcome::success();
  });
  addInline("plugin:event|unlisten", [this](const json& args, const shell::Sender& s) {
    listeners_[s.label].erase(textArg(args, "event"));
    return Outcome::success();
  });
  addInline("plugin:event|emit", [this](const json& args, const shell::Sender&) {
    const std::string event = textArg(args, "event");
    const json payload = args.value("payload", json());
    emit(event, payload);
    // Host handlers run after the listening pages were sent the event; emit_to doesn't reach them.
    if (auto it = hostListeners_.find(event); it != hostListeners_.end()) it->second(payload);
    return Outcome::success();
  });
  addInline("plugin:event|emit_to", [this](const json& args, const shell::Sender&) {
    emitTo(textArg(args, "target"), textArg(args, "event"), args.value("payload", json()));
    return Outcome::success();
  });
}

}  // namespace orvani::app
