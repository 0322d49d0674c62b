/*
 * Brings the old top-level entries of a backup root into its metadata folder. One entry point runs
 * the single-file moves first, then the log folders, then the temporary folder. Each step checks
 * the type of the legacy entry, creates the destination folders below the root and only then
 * moves, so a step with nothing to move creates nothing. Steps do not depend on the success of
 * earlier ones.
 */
#include "diagnostics/legacy_layout_migration.h"

#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/device_report.h"
#include "native_receiver/state/legacy_migration.h"
#include "platform/folders_below_root.h"
#include "platform/text_trim.h"

namespace corvanta::diagnostics {
namespace {

namespace fs = std::filesystem;
namespace state = native_receiver::state;

constexpr std::string_view kLegacyLogsFolder = "logs";
constexpr std::string_view kNetworkPerformanceLog = "network-performance.log";

// Looks at the entry itself, so a link fails the callers' tests for a regular file or a directory.
fs::file_type entry_type(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type();
}

bool is_known_log_file_name(std::string_view name) {
  return name == state::kReceiverLogFileName || name == kNetworkPerformanceLog ||
         (name.starts_with("corvanta-recent-logs-") && name.ends_with(".txt"));
}

// The paths are collected before anything is moved, so that moving files out does not disturb a
// running iteration. A folder that cannot be opened gives an empty list.
std::vector<fs::path> list_folder(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  return entries;
}

}  // namespace

void migrate_legacy_file(const fs::path& root, std::string_view legacy_name, std::string_view first,
                         std::string_view second) {
  const fs::path legacy = root / legacy_name;
  if (entry_type(legacy) != fs::file_type::regular) return;
  const fs::path destination = root / first / second;
  std::error_code ec;
  if (entry_type(destination) != fs::file_type::not_found) {
    // The backup root is the owner's folder: only this program's own report goes.
    if (legacy_name == state::kDeviceReportFileName && !state::is_own_device_report(legacy)) return;
    fs::remove(legacy, ec);
    return;
  }
  // Folders are made only below the root, so a root that vanished stays gone.
  if (!platform::create_folders_below_root(root, destination.parent_path())) return;
  state::move_entry_noreplace(root, legacy, destination);
}

void migrate_legacy_log_folder(const fs::path& legacy, const fs::path& target) {
  if (entry_type(legacy) != fs::file_type::directory) return;
  // This needs a path without a trailing slash: "/b/logs" gives "/b", but "/b/logs/" would give
  // "/b/logs".
  const fs::path root = legacy.parent_path();  // legacy folders sit in the backup root
  if (!platform::create_folders_below_root(root, target)) return;
  for (const fs::path& entry : list_folder(legacy)) {
    if (entry_type(entry) != fs::file_type::regular) continue;
    // Unknown files and sub-folders stay behind, and then the legacy folder stays too.
    if (!is_known_log_file_name(entry.filename().native())) continue;
    state::merge_entry_into(root, entry, target);
  }
  remove_dir_if_empty(legacy);
}

void migrate_legacy_folder(const fs::path& legacy, const fs::path& target) {
  if (entry_type(legacy) != fs::file_type::directory) return;
  const fs::path root = legacy.parent_path();  // legacy folders sit in the backup root
  if (!platform::create_folders_below_root(root, target)) return;
  // Unlike the log folders, the content is not filtered by name.
  state::merge_directory_into(root, legacy, target);
  remove_dir_if_empty(legacy);
}

void remove_dir_if_empty(const fs::path& folder) {
  // rmdir removes only an empty folder and refuses a link.
  if (entry_type(folder) == fs::file_type::directory) (void)::rmdir(folder.c_str());
}

void migrate_legacy_backup_layout(std::string_view root_text) {
  const std::string_view trimmed = platform::trim_unicode(root_text);
  // An empty root would turn the joined names into relative paths, and the moves would act on the
  // current directory.
  if (trimmed.empty()) return;
  const fs::path root(trimmed);
  const fs::path metadata = state::metadata_dir(root);
  migrate_legacy_file(root, state::kDeviceReportFileName, state::kMetadataDirName,
                      state::kDeviceReportFileName);
  migrate_legacy_file(root, state::kLegacyRootIndexFileName, state::kMetadataDirName,
                      state::kLegacyMetadataIndexFileName);
  // Both old log folders share one target, so a receiver.log from the first may already be there
  // when the second is handled.
  migrate_legacy_log_folder(root / kLegacyLogsFolder, metadata / state::kLogsDirName);
  migrate_legacy_log_folder(root / state::kLegacyLogsDirName, metadata / state::kLogsDirName);
  migrate_legacy_folder(root / state::kLegacyStagingDirName, metadata / state::kStagingDirName);
}

}  // namespace corvanta::diagnostics
