/*
 * Assembles a line in memory, hands it to stdio, flushes, and ignores the result of both calls.
 */
#include "desktop/desktop_console.h"

#include <cstdio>
#include <string>

namespace corvanta::desktop {

void print_desktop_problem(std::string_view message) {
  std::string line(kDesktopConsolePrefix);
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace corvanta::desktop
