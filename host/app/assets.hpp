// The interface pages, carried inside the executable.
#pragma once

#include <cstddef>
#include <string>

#include "shell/gtk/gtk_shell.hpp"

namespace orvani::app {

// nullptr when no carried file has that path ("/index.html", "/assets/x.js").
const shell::Asset* findAsset(const std::string& path);
size_t assetCount();

}  // namespace orvani::app
