/*
 * Brings a settings record into one form in which the single root and the list of spaces agree.
 * The order matters: the root is cleaned first, because it may become the only space, and is later
 * overwritten from the first space that survived. Ids and times filled in by one pass are kept by
 * the next, which lets the save normalise again after it has added spaces.
 */
#include "desktop/settings_normalization.h"

#include <utility>

#include "native_receiver/state/archive_rule.h"
#include "native_receiver/state/file_hash.h"
#include "platform/text_trim.h"
#include "platform/utc_time.h"

namespace corvanta::desktop {
namespace {

namespace state = native_receiver::state;

constexpr std::size_t kShortHashDigits = 12;

std::string trimmed(std::string_view text) { return std::string(platform::trim_unicode(text)); }

}  // namespace

std::string short_sha256_hex(std::string_view text) {
  return state::sha256_hex(platform::trim_unicode(text)).substr(0, kShortHashDigits);
}

DesktopSettings normalize_desktop_settings(DesktopSettings settings) {
  settings.keep_receiver_available_from_tray = true;
  settings.backup_root = trimmed(settings.backup_root);
  if (settings.backup_root.empty()) settings.backup_root_confirmed = false;

  // One clock reading serves the whole loop, so spaces completed in the same pass carry the same
  // time.
  const std::string now = platform::unix_now_seconds_text();
  std::vector<BackupSpace> spaces;
  std::size_t position = 0;
  for (BackupSpace& stored : settings.backup_spaces) {
    ++position;  // counts dropped entries too, so a generated id keeps its number
    BackupSpace space = std::move(stored);
    space.path = trimmed(space.path);
    if (space.path.empty()) continue;
    space.id = trimmed(space.id);
    // If the first entry has no path and the second no id, the second gets an id ending in "-2"
    // although it becomes the first of the list. The number also keeps apart two entries that
    // share a path.
    if (space.id.empty()) space.id = "space-" + short_sha256_hex(space.path) + "-" + std::to_string(position);
    space.name = trimmed(space.name);
    if (space.name.empty()) space.name = default_backup_space_name(space.path);
    // Stored times are opaque and kept as they stand, blanks included.
    if (platform::trim_unicode(space.created_at).empty()) space.created_at = now;
    if (platform::trim_unicode(space.updated_at).empty()) space.updated_at = now;
    spaces.push_back(std::move(space));
  }

  // A list whose entries all lacked a path counts as empty here too.
  if (spaces.empty() && settings.backup_root_confirmed && !settings.backup_root.empty()) {
    const std::string legacy_time = platform::unix_now_seconds_text();
    // The id depends on the root alone, so repeated reads that write nothing back give this space
    // the same id, while its times are new on each read until a save stores them.
    spaces.push_back(BackupSpace{
        .id = "legacy-" + short_sha256_hex(settings.backup_root),
        .name = default_backup_space_name(settings.backup_root),
        .path = settings.backup_root,
        .volume_uuid = std::nullopt,
        .created_at = legacy_time,
        .updated_at = legacy_time,
    });
  }
  settings.backup_spaces = std::move(spaces);
  if (!settings.backup_spaces.empty()) {
    // With a root of "/old" and a first space at "/new" the root comes out as "/new", confirmed
    // even if it was not before.
    settings.backup_root = settings.backup_spaces.front().path;
    settings.backup_root_confirmed = true;
  } else {
    // The text of an unconfirmed root is kept, but effective_backup_root does not use it.
    settings.backup_root_confirmed = false;
  }

  // Apart from the archive rule, whatever the file or the window held for the settings below is
  // overwritten.
  settings.transfer_parallelism = 6;
  settings.retry_policy = "balanced";
  settings.bandwidth_policy = "auto";
  settings.archive_rule = std::string(state::normalize_archive_rule(settings.archive_rule));
  settings.show_platform_permission_hints = true;
  settings.hide_corvanta_metadata = true;
  settings.diagnostics_retention_days = 1;
  return settings;
}

}  // namespace corvanta::desktop
