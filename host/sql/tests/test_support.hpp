// Small helpers shared by the SQL layer's tests: a scratch directory and one-line
// command calls that throw (and so fail the test) on an unexpected answer.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sql_service.hpp"

namespace orvani::sql::testing {

using nlohmann::json;

// Owns one uniquely named directory for its lifetime. Copying is deleted because two owners would
// both remove the same path.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvani-sql-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and path_ can be set
    // only afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing over a failed removal; the
    // directory is then left behind.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline const std::string kDb(kDatabaseUrl);

// Tells two failures apart: an empty result means the service did not take the command, while ok
// == false means it did and the command failed.
inline json run(SqlService& s, std::string_view cmd, const json& args) {
  auto o = s.handle(cmd, args);
  if (!o) throw std::runtime_error(std::string(cmd) + " was not handled");
  if (!o->ok) throw std::runtime_error(std::string(cmd) + " failed: " + o->error);
  return o->value;
}

// The reverse of run: success is the unexpected outcome and throws, with the returned value in the
// message.
inline std::string failureOf(SqlService& s, std::string_view cmd, const json& args) {
  auto o = s.handle(cmd, args);
  if (!o) throw std::runtime_error(std::string(cmd) + " was not handled");
  if (o->ok) throw std::runtime_error(std::string(cmd) + " succeeded: " + o->value.dump());
  return o->error;
}

// A failure's text and the name of its kind.
struct Failure {
  std::string error;
  std::string kind;
};

// Like failureOf, but the kind is returned by name, so tests can compare it with text such as
// "denied".
inline Failure failureWithKind(SqlService& s, std::string_view cmd, const json& args) {
  auto o = s.handle(cmd, args);
  if (!o) throw std::runtime_error(std::string(cmd) + " was not handled");
  if (o->ok) throw std::runtime_error(std::string(cmd) + " succeeded: " + o->value.dump());
  return {o->error, std::string(kindName(o->kind))};
}

// A file that cannot be opened gives an empty string, not an error, so two missing files would
// compare equal.
inline std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline json load(SqlService& s) { return run(s, "plugin:sql|load", {{"db", kDb}}); }

// The elements of values fill the placeholders in order, the first one $1. The default empty array
// suits a query without placeholders.
inline json execute(SqlService& s, const std::string& query, json values = json::array()) {
  return run(s, "plugin:sql|execute", {{"db", kDb}, {"query", query}, {"values", std::move(values)}});
}

inline json select(SqlService& s, const std::string& query, json values = json::array()) {
  return run(s, "plugin:sql|select", {{"db", kDb}, {"query", query}, {"values", std::move(values)}});
}

// Sends the same arguments as execute but expects a failure, and returns its text.
inline std::string executeError(SqlService& s, const std::string& query, json values = json::array()) {
  return failureOf(s, "plugin:sql|execute", {{"db", kDb}, {"query", query}, {"values", std::move(values)}});
}

inline std::string selectError(SqlService& s, const std::string& query, json values = json::array()) {
  return failureOf(s, "plugin:sql|select", {{"db", kDb}, {"query", query}, {"values", std::move(values)}});
}

}  // namespace orvani::sql::testing
