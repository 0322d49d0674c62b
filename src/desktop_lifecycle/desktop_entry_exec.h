// The Exec value of a desktop entry, written so that the desktop's launcher hands
// the program exactly these arguments: no splitting at blanks, no expansion of
// shell characters or field codes.
#pragma once

#include <expected>
#include <span>
#include <string>

namespace corvanta::desktop_lifecycle {

// The value as it goes into the file: each argument holding a reserved character
// in double quotes (with `"`, '`', '$' and '\' escaped inside), every '%' as "%%",
// then the string escapes of the key-file format. An argument holding a line feed
// or invalid UTF-8 cannot be written: an error.
[[nodiscard]] std::expected<std::string, std::string> desktop_entry_exec_value(
    std::span<const std::string> arguments);

}  // namespace corvanta::desktop_lifecycle
