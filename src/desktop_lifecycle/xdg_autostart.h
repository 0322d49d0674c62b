// Launch at login through an XDG autostart entry. The user's entry in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart) overrides a same-named one
// in the $XDG_CONFIG_DIRS folders (else /etc/xdg); the desktop starts the effective
// entry at login unless it is hidden or switched off.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_lifecycle/launch_at_login_service.h"

namespace corvanta::desktop_lifecycle {

// The application id with the entry suffix.
inline constexpr std::string_view kAutostartEntryName = "app.corvanta.desktop.desktop";

struct AutostartFolders {
  std::filesystem::path user;                 // written by enable and disable
  std::vector<std::filesystem::path> system;  // read only, most important first
};

// From the environment, read afresh: relative XDG values are ignored as the base
// directory rules say. A missing home leaves `user` empty (every change then fails).
AutostartFolders autostart_folders_from_environment();

// The whole entry that enable writes for `executable`, or (hidden) the one that
// disable writes over a system entry; an error when the path cannot be written.
[[nodiscard]] std::expected<std::string, std::string> autostart_entry_text(
    const std::filesystem::path& executable, bool hidden);

class XdgAutostartService : public LaunchAtLoginService {
 public:
  XdgAutostartService(std::filesystem::path executable, AutostartFolders folders);

  std::expected<bool, std::string> is_enabled() override;
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;

 private:
  std::expected<void, std::string> write_entry(bool hidden);

  std::filesystem::path executable_;
  AutostartFolders folders_;
};

}  // namespace corvanta::desktop_lifecycle
