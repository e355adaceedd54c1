#include "stdio_protocol.hpp"

#include <charconv>

#include "common/json_parse.hpp"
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

void failure(std::string& out, const json* id, std::string_view message, FailureKind kind = FailureKind::InvalidArgs) {
  out += "{\"id\":";
  appendId(out, id);
  out += ",\"ok\":false,\"error\":";
  appendJsonString(out, message);
  out += ",\"kind\":";
  appendJsonString(out, kindName(kind));
  out += "}\n";
}

// Skips one JSON string starting at its opening quote, escapes taken on trust; returns
// the index after the closing quote, or npos.
std::size_t skipString(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

std::size_t skipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// The `id` of a request the parser refused, read leniently from the top-level object:
// a bad byte or a lone surrogate elsewhere in the line must not leave the caller waiting
// on an answer that never names its request. Null when the id itself cannot be read.
json recoverId(std::string_view line) {
  std::size_t i = skipBlanks(line, 0);
  if (i >= line.size() || line[i] != '{') return nullptr;
  int depth = 0;
  bool expectKey = true;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '"') {
      const std::size_t end = skipString(line, i);
      if (end == std::string_view::npos) return nullptr;
      if (depth == 1 && expectKey) {
        const std::string_view key = line.substr(i, end - i);
        std::size_t v = skipBlanks(line, end);
        if (v >= line.size() || line[v] != ':') return nullptr;
        v = skipBlanks(line, v + 1);
        if (key == "\"id\"") {
          std::size_t e = v;
          if (e < line.size() && line[e] == '"') {
            e = skipString(line, e);
          } else {
            while (e < line.size() && std::string_view("+-.0123456789eE").find(line[e]) != std::string_view::npos) ++e;
          }
          if (e == std::string_view::npos || e == v) return nullptr;
          try {
            json id = json::parse(line.substr(v, e - v));
            return usableId(id) ? id : json(nullptr);
          } catch (const json::exception&) {
            return nullptr;
          }
        }
        expectKey = false;
        i = v;
        continue;
      }
      i = end;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
      expectKey = c == '{';
    } else if (c == '}' || c == ']') {
      if (--depth <= 0) return nullptr;
    } else if (c == ',' && depth == 1) {
      expectKey = true;
    }
    ++i;
  }
  return nullptr;
}

void answer(std::string& out, SqlService& service, std::string_view line) {
  json request;
  try {
    request = parseJson(line);
  } catch (const json::exception& e) {
    // The parser's own text may quote the bad bytes; the position is enough.
    const auto* pe = dynamic_cast<const json::parse_error*>(&e);
    const json id = recoverId(line);
    return failure(out, id.is_null() ? nullptr : &id,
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
  if (!outcome) return failure(out, id, "unknown command \"" + clipForMessage(cmd) + "\"", FailureKind::NotFound);
  if (!outcome->ok) return failure(out, id, outcome->error, outcome->kind);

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
    out += "{\"id\":null,\"ok\":false,\"error\":\"out of memory\",\"kind\":\"internal\"}\n";
  }
}

void appendError(std::string& out, std::string_view message) { failure(out, nullptr, message); }

}  // namespace orvani::sql
