// The program's own executable, as launch at login registers it. Nothing when it
// cannot be determined: /proc/self/exe unreadable, the file replaced while running,
// or a program of the build tree (development and test runs never register
// themselves at login).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvanta::desktop_lifecycle {

// readlink("/proc/self/exe") judged by applicable_executable against the build
// tree this library was compiled in.
std::optional<std::filesystem::path> own_executable_path();

// `link_target` as read from /proc/self/exe: nothing when it is empty, not
// absolute, ends in " (deleted)" or lies inside `build_tree`.
std::optional<std::filesystem::path> applicable_executable(std::string_view link_target,
                                                           const std::filesystem::path& build_tree);

}  // namespace corvanta::desktop_lifecycle
