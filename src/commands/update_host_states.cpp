/*
 * Fills the update host's callbacks with functions that consult the desktop when they are called,
 * not when they are installed. An update therefore sees the uploads, folders and pause state of
 * that moment.
 */
#include "commands/update_host_states.h"

#include <string>
#include <vector>

#include "desktop/background_monitor.h"
#include "desktop/settings_file.h"
#include "desktop/tray_pause.h"

namespace corvanta::commands {

void lend_desktop_states_to_updates(app_updates::AppUpdateHost& host, const desktop::DesktopStates& states) {
  host.background_active_upload_count = [&states] {
    return desktop::background_transfer_snapshot(states).active_upload_count;
  };
  // Captures nothing: the settings are loaded again on each call, so no list of folders is kept
  // here.
  host.backup_space_paths = [] {
    std::vector<std::string> paths;
    for (const auto& space : desktop::load_desktop_settings_or_default().backup_spaces) paths.push_back(space.path);
    return paths;
  };
  host.tray_receivers_paused = [&states]() -> std::expected<bool, std::string> {
    // Needs states.tray to be set. The lock is held while the flag is read, and a failed lock is
    // reported as an error instead of as not paused.
    auto fields = states.tray->fields.lock();
    if (!fields) return std::unexpected(std::string(desktop::kTrayReceiverStateLockFailed));
    return (*fields)->paused;
  };
  host.pause_receivers_from_tray = [&states] { return desktop::pause_receivers_from_tray(states); };
  host.resume_receivers_from_tray = [&states] { return desktop::resume_receivers_from_tray(states); };
}

}  // namespace corvanta::commands
