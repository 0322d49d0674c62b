// The operating system's launch-at-login registration, as launch_at_login.h uses it.
#pragma once

#include <expected>
#include <string>

namespace corvanta::desktop_lifecycle {

class LaunchAtLoginService {
 public:
  virtual ~LaunchAtLoginService() = default;
  // Reflects the registration as soon as enable or disable returned.
  [[nodiscard]] virtual std::expected<bool, std::string> is_enabled() = 0;
  // Registers the program with its name and "--background".
  [[nodiscard]] virtual std::expected<void, std::string> enable() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> disable() = 0;
};

}  // namespace corvanta::desktop_lifecycle
