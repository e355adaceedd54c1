// What the host's tests share: a folder of their own, and the main window's page as a sender.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "shell/shell.hpp"

namespace orvani::testing {

// A fresh folder under /tmp, removed with everything in it at the end of the test.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = "/tmp/orvani-host-XXXXXX";
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// The counter's own page in the main window: the one sender allowed to call.
inline const shell::Sender kMainPage{"main", "app://localhost/index.html"};

}  // namespace orvani::testing
