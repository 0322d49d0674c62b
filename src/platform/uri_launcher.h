// Opens a URI with the user's default application for its scheme (a web page in
// the default browser). The application is started and not waited for.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvanta::platform {

// Fails with the system's description when no application can be started.
[[nodiscard]] std::expected<void, std::string> launch_default_for_uri(std::string_view uri);

}  // namespace corvanta::platform
