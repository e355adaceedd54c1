/*
 * Adds the commands that report the program's facts and those that end or restart it, all run
 * inline by the Dispatcher. The facts are copied into the handlers, so these don't depend on
 * config staying alive.
 */
#include "core_commands.hpp"

#include "process/program.hpp"

namespace orvani::app {

using nlohmann::json;

void registerCoreCommands(Dispatcher& d, const Config& config, ProcessControl process) {
  d.addInline("plugin:app|version",
              [v = config.version](const json&, const shell::Sender&) { return Outcome::success(v); });
  d.addInline("plugin:app|name",
              [n = config.productName](const json&, const shell::Sender&) { return Outcome::success(n); });
  d.addInline("plugin:app|identifier",
              [id = config.identifier](const json&, const shell::Sender&) { return Outcome::success(id); });
  d.addInline("plugin:process|exit", [process](const json& args, const shell::Sender&) {
    int code = 0;
    if (auto it = args.find("code"); it != args.end() && it->is_number_integer()) code = it->get<int>();
    process.exit(code);
    return Outcome::success();
  });
  d.addInline("plugin:process|restart", [process](const json&, const shell::Sender&) {
    // restart returns only when it failed, so reaching this line is itself the failure and the
    // returned text is its reason.
    return Outcome::failure(FailureKind::Io, "restart failed: " + process.restart());
  });
}

std::string execSelf(const std::vector<std::string>& argv) { return process::relaunch(argv); }

}  // namespace orvani::app
