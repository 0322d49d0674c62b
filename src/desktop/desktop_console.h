// Desktop-side problems that do not stop the program: one line on standard error
// behind the prefix "[Corvanta Desktop] ".
#pragma once

#include <string_view>

namespace corvanta::desktop {

inline constexpr std::string_view kDesktopConsolePrefix = "[Corvanta Desktop] ";

// Writes the prefix, `message` and a line feed in one piece, so that lines of
// concurrent callers never interleave.
void print_desktop_problem(std::string_view message);

}  // namespace corvanta::desktop
