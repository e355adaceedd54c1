// Files the tests read from tests/fixtures: signatures made by minisign itself, with a
// test key whose secret half was thrown away.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace orvani::update::testing {

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ORVANI_UPDATE_FIXTURES) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace orvani::update::testing
