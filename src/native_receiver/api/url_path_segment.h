// The rule for an identifier that is placed between two "/" of a receiver route
// (client device id, upload id, resource id), shared by the desktop's commands
// and everything else that builds such a path.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvanta::native_receiver::api {

inline constexpr std::string_view kUnsupportedPathSegment =
    "URL path segment contains unsupported characters";

// The text trimmed of Unicode white space; it must be non-empty and hold only
// ASCII letters, digits, "-", "." and "_", else "URL path segment contains
// unsupported characters".
[[nodiscard]] std::expected<std::string, std::string> validate_url_path_segment(std::string_view text);

}  // namespace corvanta::native_receiver::api
