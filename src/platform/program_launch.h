// Starts a program of the desktop (a settings panel, say) and lets it live on its
// own: found on PATH, started with posix_spawn and an argument vector (never a
// shell) in a session of its own with its standard streams on /dev/null, not
// waited for, and reaped by a background thread so that no zombie stays.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.h"

namespace corvanta::platform {

// The first executable regular file named `name` in the folders of PATH (an empty
// entry is the current folder; an unset PATH is the system's default search
// path); ENOENT when there is none. A name with "/" is never searched for.
[[nodiscard]] std::expected<std::filesystem::path, IoError> find_program_on_path(std::string_view name);

// Starts `program` with `arguments` (argv[0] is the program's name) and the
// process's environment. Fails with the system's error when posix_spawn does.
[[nodiscard]] std::expected<void, IoError> start_detached_program(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& arguments);

}  // namespace corvanta::platform
