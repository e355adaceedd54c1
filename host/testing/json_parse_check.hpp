// The check that the fast message reader and the general parser read a text alike: shared
// by the tests and the fuzz target.
#pragma once

#include <cstring>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json_parse.hpp"

namespace orvani::checks {

// Type for type: 1, 1u and 1.0 bind differently in the store, and -0.0 is not 0.0.
inline bool sameJson(const nlohmann::json& a, const nlohmann::json& b) {
  using value_t = nlohmann::json::value_t;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !sameJson(*it, *other)) return false;
      }
      return true;
    }
    case value_t::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameJson(a[i], b[i])) return false;
      }
      return true;
    case value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
      return a == b;
  }
}

// Empty when both read the text alike (the same value, or the same refusal); else what differs.
inline std::string parseDifference(const std::string& text) {
  struct Outcome {
    std::optional<nlohmann::json> value;
    std::string error;
  };
  const auto outcomeOf = [&text](auto parse) -> Outcome {
    try {
      return {parse(text), {}};
    } catch (const nlohmann::json::exception& e) {
      return {std::nullopt, e.what()};
    }
  };
  const Outcome general = outcomeOf([](const std::string& t) { return nlohmann::json::parse(t); });
  const Outcome fast = outcomeOf([](const std::string& t) { return orvani::parseJson(t); });
  if (general.value.has_value() != fast.value.has_value()) {
    return general.value ? "only the general parser takes it" : "only the fast reader takes it";
  }
  if (!general.value) return general.error == fast.error ? "" : "errors differ: " + fast.error;
  return sameJson(*general.value, *fast.value) ? "" : "values differ: " + fast.value->dump();
}

}  // namespace orvani::checks
