#include "stdio_protocol.hpp"

#include <charconv>

#include "json_text.hpp"

namespace orvani::sql {

namespace {

using nlohmann::json;

// The id goes back exactly as it came; only numbers and texts identify a request.
bool usableId(const json& id) { return id.is_number() || id.is_string(); }

void appendId(std::string& out, const json* id) {
  if (!id) {
    out += "null";
  } else if (id->is_string()) {
    appendJsonString(out, id->get_ref<const std::string&>());
  } else if (id->is_number_unsigned()) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, id->get<std::uint64_t>());
    out.append(buf, res.ptr);
  } else if (id->is_number_integer()) {
    appendJsonInt(out, id->get<std::int64_t>());
  } else {
    appendJsonDouble(out, id->get<double>());
  }
}

void failure(std::string& out, const json* id, std::string_view message) {
  out += "{\"id\":";
  appendId(out, id);
  out += ",\"ok\":false,\"error\":";
  appendJsonString(out, message);
  out += "}\n";
}

void answer(std::string& out, SqlService& service, std::string_view line) {
  json request;
  try {
    request = json::parse(line);
  } catch (const json::exception& e) {
    // The parser's own text may quote the bad bytes; the position is enough.
    const auto* pe = dynamic_cast<const json::parse_error*>(&e);
    return failure(out, nullptr,
                   pe ? "malformed JSON request (at byte " + std::to_string(pe->byte) + ")"
                      : std::string("malformed JSON request (a number out of range)"));
  }
  if (!request.is_object()) return failure(out, nullptr, "a request must be a JSON object");
  const auto idIt = request.find("id");
  if (idIt == request.end() || !usableId(*idIt)) {
    return failure(out, nullptr, "a request needs an `id` that is a number or a text");
  }
  const json* id = &*idIt;
  const auto cmdIt = request.find("cmd");
  if (cmdIt == request.end() || !cmdIt->is_string()) {
    return failure(out, id, "a request needs a `cmd` that is a text");
  }
  static const json noArgs = json::object();
  const auto argsIt = request.find("args");
  const json& args = argsIt == request.end() ? noArgs : *argsIt;
  if (!args.is_object()) return failure(out, id, "`args` must be an object");

  const std::string& cmd = cmdIt->get_ref<const std::string&>();
  auto outcome = service.handleText(cmd, args);
  if (!outcome) return failure(out, id, "unknown command \"" + clipForMessage(cmd) + "\"");
  if (!outcome->ok) return failure(out, id, outcome->error);

  out += "{\"id\":";
  appendId(out, id);
  out += ",\"ok\":true,\"result\":";
  out += outcome->json;
  out += "}\n";
}

}  // namespace

void appendAnswer(std::string& out, SqlService& service, std::string_view line) {
  const std::size_t start = out.size();
  try {
    answer(out, service, line);
  } catch (...) {
    // Only allocation can fail here; drop the half-written line and say so briefly.
    out.resize(start);
    out += "{\"id\":null,\"ok\":false,\"error\":\"out of memory\"}\n";
  }
}

void appendError(std::string& out, std::string_view message) { failure(out, nullptr, message); }

}  // namespace orvani::sql
