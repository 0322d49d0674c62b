// What the desktop environment check shows as tray_status: closing the window
// always hides it, and the receivers stay available while the monitor runs.
#pragma once

#include <string_view>

namespace corvanta::desktop_lifecycle {

inline constexpr std::string_view kCloseToBackgroundActive =
    "Close-to-background is active; the background monitor is running and receivers stay available when the "
    "window is hidden.";
inline constexpr std::string_view kCloseToBackgroundWaiting =
    "Close-to-background is enabled, but the background monitor is not running yet.";

inline std::string_view close_to_background_status(bool monitor_running) {
  return monitor_running ? kCloseToBackgroundActive : kCloseToBackgroundWaiting;
}

}  // namespace corvanta::desktop_lifecycle
