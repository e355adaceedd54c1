// Any request line the page or the stdio tool can send to the SQL layer: the answer is
// always one line of JSON naming the request's outcome, and nothing throws or crashes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "sql_service.hpp"
#include "stdio_protocol.hpp"

namespace {

orvani::sql::SqlService& service() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvani-fuzz-sql-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return std::filesystem::path(tmpl);
  }();
  static orvani::sql::SqlService s(dir);
  static bool loaded = [] {
    std::string out;
    orvani::sql::appendAnswer(out, s, R"({"id":0,"cmd":"plugin:sql|load","args":{"db":"sqlite:ostrevin.db"}})");
    return true;
  }();
  (void)loaded;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  std::string out;
  orvani::sql::appendAnswer(out, service(), line);
  if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) std::abort();
  const auto answer = nlohmann::json::parse(out, nullptr, false);
  if (answer.is_discarded() || !answer.is_object() || !answer.contains("ok") || !answer["ok"].is_boolean())
    std::abort();
  return 0;
}
