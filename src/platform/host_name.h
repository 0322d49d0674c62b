// The computer's host name as the local network should know it.
#pragma once

#include <optional>
#include <string>

namespace corvanta::platform {

// gethostname(2), cut at its first "." (a configured domain is not part of the
// name). Nothing when the system reports no name.
std::optional<std::string> computer_host_name();

}  // namespace corvanta::platform
