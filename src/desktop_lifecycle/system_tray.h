// The notification-area icon and its menu (Ayatana AppIndicator): shows whether
// receiving is paused, opens the main window, pauses and resumes every receiver,
// and quits the program. AppIndicator has neither a tooltip nor a left click: the
// two tooltip texts become the indicator's title, and "Open Corvanta" is the
// secondary-activate (middle click) target.
//
// Everything here runs on the GTK main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop_states.h"

namespace corvanta::desktop_lifecycle {

inline constexpr std::string_view kTrayIconId = "corvanta-status";
inline constexpr std::string_view kTrayReceiverStatusId = "corvanta-receiver-status";
inline constexpr std::string_view kTrayOpenId = "corvanta-open";
inline constexpr std::string_view kTrayPauseId = "corvanta-pause";
inline constexpr std::string_view kTrayResumeId = "corvanta-resume";
inline constexpr std::string_view kTrayQuitId = "corvanta-quit";

inline constexpr std::string_view kTrayTooltipReady = "Corvanta Desktop \u2014 ready for local backups";
inline constexpr std::string_view kTrayTooltipPaused = "Corvanta Desktop \u2014 receiving paused";

// The tray icon's size: AppIndicator reports no small-icon size.
inline constexpr int kTrayIconSize = 32;
// The indicator's icon name: the file "corvanta-tray-icon.png" in the runtime folder,
// which is the indicator's icon theme path.
inline constexpr std::string_view kTrayIconName = "corvanta-tray-icon";

// What the tray asks of the shell. Both are called on the main thread, from inside
// a menu event; neither may destroy the tray.
struct TrayCallbacks {
  // open_main_window(show = true); the shell drops its error.
  std::function<void()> open_main_window;
  // Requests the application's exit with this code; the shell runs the exit steps.
  std::function<void(int)> request_exit;
};

// A menu entry whose text or enabled state changes; owned jointly by the tray and
// whoever holds TrayMenuItems.
class TrayMenuEntry;

// Managed state: the three changeable entries, in this order.
struct TrayMenuItems {
  std::shared_ptr<TrayMenuEntry> status_line;
  std::shared_ptr<TrayMenuEntry> pause;
  std::shared_ptr<TrayMenuEntry> resume;
};

// The indicator and its menu. Destroying it removes the icon.
class SystemTray {
 public:
  struct Parts;
  explicit SystemTray(std::unique_ptr<Parts> parts);
  ~SystemTray();
  SystemTray(const SystemTray&) = delete;
  SystemTray& operator=(const SystemTray&) = delete;

  // For the shell's state registry.
  [[nodiscard]] std::shared_ptr<TrayMenuItems> menu_items() const;

  // Requires: the main thread.
  friend void handle_tray_menu_event(SystemTray& tray, std::string_view id);
  friend void refresh_tray_receiver_status(SystemTray& tray, const desktop::DesktopStates& states);

 private:
  std::unique_ptr<Parts> parts_;
};

// Builds the menu and the indicator in their start state (not paused) and writes
// the icon image into `runtime_folder` (an existing private folder, such as
// $XDG_RUNTIME_DIR's), falling back to GTK's default window icon and then to no
// image. Requires: gtk_init succeeded. `states` must outlive the tray; the shell
// sets states.refresh_tray to post refresh_tray_receiver_status to the main thread.
[[nodiscard]] std::expected<std::unique_ptr<SystemTray>, std::string> build_system_tray(
    const desktop::DesktopStates& states, TrayCallbacks callbacks, const std::filesystem::path& runtime_folder);

// Runs the action of the menu entry `id` (exact bytes); an unknown id does nothing.
// Pause and resume run synchronously and print their failures.
void handle_tray_menu_event(SystemTray& tray, std::string_view id);

// Shows the paused or not-paused texts, enabled states and title. Requires: the
// TrayReceiverRuntime lock is not held by the caller.
void refresh_tray_receiver_status(SystemTray& tray, const desktop::DesktopStates& states);

struct TrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // 8-bit RGBA, rows top to bottom, no padding
};

// The artwork without its 18-pixel border, resized to size × size with Lanczos 3;
// nothing when the artwork cannot be decoded or size is not positive.
[[nodiscard]] std::optional<TrayImage> render_tray_icon(int size);

}  // namespace corvanta::desktop_lifecycle
