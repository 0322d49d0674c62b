// Runs a shell command line from a test (tests drive real clients: curl, openssl, ip).
#pragma once

#include <string>

namespace corvanta::testing {

// Everything the command writes to standard output; empty when it cannot start.
std::string run_command(const std::string& command);

// True when the command exits 0; its output is discarded.
bool run_ok(const std::string& command);

}  // namespace corvanta::testing
