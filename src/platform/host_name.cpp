/*
 * Copies the system's host name into a fixed buffer and keeps the part before the first dot:
 * "nas.home" gives "nas".
 */
#include "platform/host_name.h"

#include <array>

#include <limits.h>
#include <unistd.h>

namespace corvanta::platform {

std::optional<std::string> computer_host_name() {
  std::array<char, HOST_NAME_MAX + 1> buffer{};
  if (::gethostname(buffer.data(), buffer.size()) != 0) return std::nullopt;
  // POSIX does not promise a terminator when the name is truncated.
  buffer.back() = '\0';
  std::string name(buffer.data());
  if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace corvanta::platform
