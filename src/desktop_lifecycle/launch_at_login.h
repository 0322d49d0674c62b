// Keeps the desktop settings' launch_at_login and the system's registration in
// agreement: a status text, a confirmed change with rollback, and the
// reconciliation at every start.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_lifecycle/launch_at_login_service.h"

namespace corvanta::desktop_lifecycle {

inline constexpr std::string_view kLaunchAtLoginDevelopmentText =
    "Launch at login is registered only by an installed release. Development and acceptance builds do not "
    "change login items.";
inline constexpr std::string_view kLaunchAtLoginEnabledText =
    "Launch at login is enabled; Corvanta starts in the background.";
inline constexpr std::string_view kLaunchAtLoginDisabledText =
    "Launch at login is disabled in system login settings.";
inline constexpr std::string_view kLaunchAtLoginUnavailableText =
    "Launch-at-login status is unavailable; check system login settings.";
inline constexpr std::string_view kLaunchAtLoginReadFailed =
    "Unable to read launch-at-login status. Check your system login settings.";
inline constexpr std::string_view kLaunchAtLoginChangeFailed =
    "Unable to change launch at login. Check your system login settings.";
inline constexpr std::string_view kLaunchAtLoginNotConfirmed =
    "The operating system did not confirm the launch-at-login change.";
inline constexpr std::string_view kLaunchAtLoginRollbackLine =
    "[Corvanta Desktop] login preference rollback requires system-settings review";

// What the operations act on. Without an executable (own_executable_path found
// none) launch at login does not apply and `service` is never called.
struct LaunchAtLoginApp {
  std::optional<std::filesystem::path> executable;
  LaunchAtLoginService* service = nullptr;
};

// For the environment-check's autostart_status.
std::string launch_at_login_status(const LaunchAtLoginApp& app);

// The system's state before the call, nothing when launch at login does not
// apply, or one of the texts above. Confirmed by reading the state back; an
// unconfirmed change is rolled back.
[[nodiscard]] std::expected<std::optional<bool>, std::string> set_launch_at_login(const LaunchAtLoginApp& app,
                                                                                  bool enabled);

// Puts the system back to `previous`; a failure is only a line on standard error.
void rollback_launch_at_login(const LaunchAtLoginApp& app, bool previous);

// Once per start, over the settings file (settings_file.h): the system is the
// authority once the preference was applied, the settings before. Errors are the
// texts above or the settings file's own.
[[nodiscard]] std::expected<void, std::string> reconcile_launch_at_login(const LaunchAtLoginApp& app);

}  // namespace corvanta::desktop_lifecycle
