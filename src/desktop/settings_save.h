// Saving the whole settings record from the window: merged with the stored file
// so that spaces a phone created meanwhile survive, changed folders checked,
// launch at login applied, the file written, and the archive rule pushed into the
// running receivers. Receivers are never started, stopped or moved here.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/backup_space_receiver_sessions.h"
#include "desktop/desktop_settings.h"
#include "desktop/desktop_states.h"

namespace corvanta::desktop {

inline constexpr std::string_view kBackupSpacesMustUseDifferentFolders = "backup spaces must use different folders";

// The system's launch-at-login registration as the save drives it; the shell
// above lends the real one.
class LaunchAtLoginControl {
 public:
  virtual ~LaunchAtLoginControl() = default;
  // Reads the system state, changes it to `enabled` when it differs and confirms
  // it: the state before the call, nothing when launch at login does not apply
  // (nothing was touched), or the error text.
  [[nodiscard]] virtual std::expected<std::optional<bool>, std::string> set(bool enabled) = 0;
  // Puts the system state back to `previous`; a failure is only reported by it.
  virtual void rollback(bool previous) = 0;
};

// Under the settings write lock ("desktop settings write lock failed"): reads the
// stored file (its error returned unchanged), normalises `settings`, appends the
// stored spaces whose ids are in neither `known_backup_space_ids` nor the list
// (when the ids are given), checks every changed space (same id and path as a
// stored one counts as unchanged): validate_backup_directory, its folder by
// device and inode ("unable to validate backup space path: {error}"), and no
// folder twice among changed and unchanged spaces ("backup spaces must use
// different folders"). An unchanged space keeps its stored volume_uuid; a changed
// one records its folder's volume identity taken right after validation; what the
// window sent is dropped. Launch at login is set unless it was applied before and
// the value stands; a failed write rolls it back. After the lock, the archive rule
// goes to the single-folder receiver, then to every space receiver, each group
// under its own lock; a poisoned lock skips its group. Returns the written record.
[[nodiscard]] std::expected<DesktopSettings, std::string> save_desktop_settings(
    DesktopSettings settings, const std::optional<std::vector<std::string>>& known_backup_space_ids,
    LaunchAtLoginControl& launch_at_login, SingleFolderReceiver& receiver_process,
    BackupSpaceReceiverSessions& receiver_sessions);

}  // namespace corvanta::desktop
