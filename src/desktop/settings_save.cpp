/*
 * Merges the record from the window with the stored one and carries it through checks, system
 * registration and file to the running receivers. Everything up to the write is measured against
 * one reading of the stored file under the settings write lock, so no other holder of that lock
 * can slip a change in between. Launch at login is touched only after the folders have passed, and
 * receivers get the archive rule only after the write succeeded, so a failed save leaves them on
 * their old rule.
 */
#include "desktop/settings_save.h"

#include <algorithm>
#include <set>
#include <utility>

#include "desktop/archive_rule_push.h"
#include "desktop/backup_folder_checks.h"
#include "desktop/folder_identity.h"
#include "desktop/settings_file.h"
#include "desktop/settings_normalization.h"
#include "platform/env.h"

namespace corvanta::desktop {
namespace {

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The first stored space with the same id and the same path.
const BackupSpace* stored_twin(const DesktopSettings& stored, const BackupSpace& space) {
  // A space with a known id but a new path finds no twin, so its new folder is checked like that
  // of a new space.
  for (const BackupSpace& candidate : stored.backup_spaces) {
    if (candidate.id == space.id && candidate.path == space.path) return &candidate;
  }
  return nullptr;
}

// Spaces a phone created after the window loaded its list: neither known to the
// window nor in what it sends.
void keep_spaces_the_window_did_not_know(const DesktopSettings& stored, const std::vector<std::string>& known_ids,
                                         DesktopSettings& incoming) {
  std::vector<std::string> incoming_ids;
  for (const BackupSpace& space : incoming.backup_spaces) incoming_ids.push_back(space.id);
  for (const BackupSpace& space : stored.backup_spaces) {
    // With a, b and c stored, a and b known and only a sent, b was removed in the window and stays
    // out, while c is new to the window and is appended.
    if (!contains(known_ids, space.id) && !contains(incoming_ids, space.id)) incoming.backup_spaces.push_back(space);
  }
}

// The folder checks of changed spaces, and the volume_uuid of every space.
std::expected<void, std::string> check_folders(const DesktopSettings& stored, DesktopSettings& incoming) {
  // One flag per space, by index. The loops below change fields of the spaces but neither their
  // number nor their order, so the index stays valid.
  std::vector<bool> unchanged;
  for (const BackupSpace& space : incoming.backup_spaces) unchanged.push_back(stored_twin(stored, space) != nullptr);
  const bool any_changed = std::find(unchanged.begin(), unchanged.end(), false) != unchanged.end();

  // When no space changed no folder is looked at, so other settings can be saved while a drive is
  // unplugged.
  if (any_changed) {
    // Unchanged folders go in first, so a changed space is compared with them wherever it stands
    // in the list. Two unchanged spaces on one folder do not fail the save, as the result of that
    // insert is not looked at.
    std::set<FolderIdentity> folders;
    for (std::size_t i = 0; i < incoming.backup_spaces.size(); ++i) {
      // An unchanged folder that cannot be reached now (an unplugged drive) holds
      // no place: it is not the folder of a changed space either.
      if (!unchanged[i]) continue;
      if (auto folder = resolve_folder_identity(incoming.backup_spaces[i].path)) folders.insert(*folder);
    }
    for (std::size_t i = 0; i < incoming.backup_spaces.size(); ++i) {
      if (unchanged[i]) continue;
      BackupSpace& space = incoming.backup_spaces[i];
      if (auto valid = validate_backup_directory(space.path); !valid) return valid;
      auto identity = platform::env().volume_identity(space.path);
      // A volume that gives no identity is recorded as none and does not fail the save.
      space.volume_uuid = identity ? std::optional(*identity) : std::nullopt;
      auto folder = resolve_folder_identity(space.path);
      if (!folder) return std::unexpected("unable to validate backup space path: " + folder.error());
      // The insert is refused when the folder is already held. It compares folders and not texts,
      // so "/data" and "/data/." count as the same one.
      if (!folders.insert(*folder).second) return std::unexpected(std::string(kBackupSpacesMustUseDifferentFolders));
    }
  }
  for (std::size_t i = 0; i < incoming.backup_spaces.size(); ++i) {
    // This runs even when nothing changed, to replace what the window sent. The twin cannot be
    // null here, because the flag was set from the same lookup and neither id nor path has changed
    // since.
    if (unchanged[i]) incoming.backup_spaces[i].volume_uuid = stored_twin(stored, incoming.backup_spaces[i])->volume_uuid;
  }
  return {};
}

std::expected<DesktopSettings, std::string> save_under_write_lock(
    DesktopSettings settings, const std::optional<std::vector<std::string>>& known_backup_space_ids,
    LaunchAtLoginControl& launch_at_login) {
  auto lock = desktop_settings_write_lock().lock();
  if (!lock) return std::unexpected(std::string(kDesktopSettingsWriteLockFailed));

  auto stored = read_desktop_settings(desktop_settings_path());
  if (!stored) return std::unexpected(std::move(stored.error()));
  // This pass gives spaces sent without an id their id, which the merge below compares.
  settings = normalize_desktop_settings(std::move(settings));
  if (known_backup_space_ids) {
    keep_spaces_the_window_did_not_know(*stored, *known_backup_space_ids, settings);
    // A second pass is needed because a kept space may now be the first or only one, and the root
    // has to follow it.
    settings = normalize_desktop_settings(std::move(settings));
  }
  if (auto checked = check_folders(*stored, settings); !checked) return std::unexpected(std::move(checked.error()));

  std::optional<bool> previous;
  if (!stored->launch_at_login_configured || settings.launch_at_login != stored->launch_at_login) {
    auto applied = launch_at_login.set(settings.launch_at_login);
    if (!applied) return std::unexpected(std::move(applied.error()));
    // An empty result leaves the configured flag as it was sent and `previous` empty, so a failed
    // write then has nothing to roll back.
    if (*applied) {
      settings.launch_at_login_configured = true;
      previous = *applied;
    }
  }
  if (auto written = write_desktop_settings(settings); !written) {
    if (previous) launch_at_login.rollback(*previous);
    return std::unexpected(std::move(written.error()));
  }
  return settings;
}

}  // namespace

std::expected<DesktopSettings, std::string> save_desktop_settings(
    DesktopSettings settings, const std::optional<std::vector<std::string>>& known_backup_space_ids,
    LaunchAtLoginControl& launch_at_login, SingleFolderReceiver& receiver_process,
    BackupSpaceReceiverSessions& receiver_sessions) {
  auto saved = save_under_write_lock(std::move(settings), known_backup_space_ids, launch_at_login);
  if (!saved) return saved;
  // The settings lock is released: receiver locks come after it, one at a time.
  if (auto handle = receiver_process.handle.lock()) apply_archive_rule_to_receiver(**handle, saved->archive_rule);
  if (auto slots = receiver_sessions.slots.lock()) {
    for (auto& [space_id, slot] : **slots) apply_archive_rule_to_receiver(slot, saved->archive_rule);
  }
  return saved;
}

}  // namespace corvanta::desktop
