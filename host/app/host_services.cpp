/*
 * Connects the page's SQL, session and print commands to the services that carry them out, and
 * turns what those services return into dispatcher outcomes. SQL and session work runs on worker
 * queues, while printing runs inline on the UI thread. The handlers capture references to services
 * and queues, so these must outlive the handlers' last run. A select can pass through two queues,
 * the reading one and then the SQL one, and takes its responder along so that only the job that
 * finishes it answers.
 */
#include "host_services.hpp"

#include <system_error>

namespace orvani::app {

using nlohmann::json;

namespace {

// Arguments that are not an object fail with the same message, because find then returns end().
std::string keyOf(const json& args) {
  auto it = args.find("key");
  if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    invalidArgs("key must be a non-empty string");
  }
  return it->get<std::string>();
}

// Session storage fails on the disk or the desktop's secret service, not in the host.
template <class F>
Outcome storing(F&& step) {
  try {
    return step();
  } catch (const CommandError&) {
    // CommandError is itself a runtime_error, so it has to be caught first; otherwise its own kind
    // would be replaced by Io.
    throw;
  } catch (const std::runtime_error& e) {
    throw CommandError(FailureKind::Io, e.what());
  }
}

}  // namespace

HostServices::HostServices(shell::Shell& shell, const ServicePaths& paths, SecretStore::Backend secretBackend)
    : sql(paths.storeDir), secrets(paths.webDir, secretBackend), printer(shell, paths.printToPdf) {
  if (!paths.printToPdf.empty()) {
    // With an error_code, a folder that cannot be made does not throw, so construction goes on.
    std::error_code ec;
    std::filesystem::create_directories(paths.printToPdf, ec);
  }
}

void registerSqlCommands(Dispatcher& dispatcher, ServiceQueue<sql::SqlService>& sql, SerialQueue& reads) {
  sql::SqlService& service = sql.service();
  const auto answerOf = [](std::optional<sql::TextOutcome> r, const char* name) {
    // An empty optional is answered as an unknown command; a result with ok false keeps the
    // service's own failure kind.
    if (!r) return Outcome::failure(FailureKind::NotFound, std::string("command ") + name + " not found");
    return r->ok ? Outcome::successText(std::move(r->json)) : Outcome::failure(r->kind, std::move(r->error));
  };
  for (const char* name : {"plugin:sql|load", "plugin:sql|execute", "plugin:sql|close"}) {
    dispatcher.addQueued(name, sql.queue(), [&service, name, answerOf](const json& a, const shell::Sender&) {
      return answerOf(service.handleText(name, a), name);
    });
  }
  // A select first goes to the reading connection; one it will not take (a write, a
  // transaction under way, a temporary table) joins the SQL queue behind what is there.
  constexpr const char* select = "plugin:sql|select";
  SerialQueue& writes = sql.queue();
  // readText and handleText never throw, but answering may (out of memory), and on a
  // worker a throw would end the whole program.
  const auto answer = [answerOf](const Respond& respond, std::optional<sql::TextOutcome> r) {
    try {
      respond(answerOf(std::move(r), select));
    } catch (...) {
      respond(Outcome::failure(FailureKind::Internal, "command plugin:sql|select failed"));
    }
  };
  dispatcher.addAsync(select, [&service, &writes, &reads, answer](json a, const shell::Sender&, Respond respond) {
    // Both jobs share one set of arguments, so the SQL job can still read them after the reading
    // job has ended.
    auto args = std::make_shared<const json>(std::move(a));
    reads.push([&service, &writes, answer, args, respond = std::move(respond)]() mutable {
      // A result, even a failed one, ends the select here; only an empty optional hands it on.
      if (auto r = service.readText(*args)) return answer(respond, std::move(r));
      writes.push([&service, answer, args, respond = std::move(respond)] {
        answer(respond, service.handleText(select, *args));
      });
    });
  });
}

void registerSessionCommands(Dispatcher& dispatcher, ServiceQueue<SecretStore>& secrets) {
  SecretStore& store = secrets.service();
  SerialQueue& queue = secrets.queue();
  dispatcher.addQueued("session_get", queue, [&store](const json& a, const shell::Sender&) {
    const std::string key = keyOf(a);
    return storing([&] {
      auto v = store.get(key);
      // A key with no value is a success carrying null, not a NotFound failure.
      return Outcome::success(v ? json(*v) : json());
    });
  });
  dispatcher.addQueued("session_set", queue, [&store](const json& a, const shell::Sender&) {
    const std::string key = keyOf(a);
    auto it = a.find("value");
    // Unlike the key, the value may be empty.
    if (it == a.end() || !it->is_string()) invalidArgs("value must be a string");
    return storing([&] {
      store.set(key, it->get<std::string>());
      return Outcome::success();
    });
  });
  dispatcher.addQueued("session_remove", queue, [&store](const json& a, const shell::Sender&) {
    const std::string key = keyOf(a);
    return storing([&] {
      store.remove(key);
      return Outcome::success();
    });
  });
}

void registerPrintCommand(Dispatcher& dispatcher, print::PrintService& printer) {
  // Prints the view that sent the command; the arguments are ignored.
  dispatcher.addInline("print_page", [&printer](const json&, const shell::Sender& s) {
    std::string error;
    return printer.printView(s.label, error) ? Outcome::success() : Outcome::failure(FailureKind::Io, error);
  });
}

}  // namespace orvani::app
