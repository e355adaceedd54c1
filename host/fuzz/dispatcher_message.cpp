// Any text the page channel can carry, given to the dispatcher as a message from the main
// window and from a pane: it must answer exactly once, never throw, and answer the pane
// with a refusal whatever the text says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/dispatcher.hpp"
#include "shell/fake_shell.hpp"

using orvani::app::Dispatcher;
using orvani::app::Outcome;
using orvani::shell::Sender;

namespace {

struct Host {
  orvani::shell::FakeShell shell;
  Dispatcher dispatcher{shell, "app://localhost"};
  Host() {
    orvani::shell::WindowOptions main;
    main.label = "main";
    main.url = "app://localhost/index.html";
    main.ipc = true;
    shell.createWindow(main);
    dispatcher.addInline("echo", [](const nlohmann::json& args, const Sender&) { return Outcome::success(args); });
    dispatcher.addInline("text", [](const nlohmann::json& args, const Sender&) {
      return Outcome::success(orvani::app::textArg(args, "value"));
    });
    dispatcher.addInline("throws",
                         [](const nlohmann::json&, const Sender&) -> Outcome { throw std::runtime_error("boom"); });
  }
};

int answers(Host& h, const Sender& from, const std::string& body, bool& ok) {
  int calls = 0;
  h.dispatcher.onMessage(from, body, [&](bool answerOk, const std::string& text) {
    ++calls;
    ok = answerOk;
    // Whatever went wrong, the answer is JSON the page can read.
    if (nlohmann::json::parse(text, nullptr, false).is_discarded()) std::abort();
  });
  return calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A host of its own per input: one kept for the whole run carried the events listened
  // to and the scripts of earlier inputs, so a find could depend on inputs the saved one
  // does not hold, and replaying it alone would pass.
  Host host;
  const std::string body(reinterpret_cast<const char*>(data), size);
  bool ok = false;
  if (answers(host, {"main", "app://localhost/index.html"}, body, ok) != 1) std::abort();
  bool paneOk = true;
  if (answers(host, {"backoffice-pane", "https://localhost/en/dashboard"}, body, paneOk) != 1) std::abort();
  if (paneOk) std::abort();
  // A host event with the text as its payload must stay one call of the page's hook.
  (void)Dispatcher::eventScript(body, nlohmann::json(body));
  return 0;
}
