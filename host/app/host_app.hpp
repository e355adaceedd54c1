#pragma once

namespace orvani::app {
// The whole life of the counter process; the return value is the exit status.
int runHost(int argc, char** argv);
}  // namespace orvani::app
