/*
 * Both helpers hand the text to the shell; one gathers standard output through a pipe until it
 * ends, the other looks just at the exit status.
 */
#include "support/run_command.h"

#include <cstdio>
#include <cstdlib>

namespace corvanta::testing {

std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

bool run_ok(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace corvanta::testing
