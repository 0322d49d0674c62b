/*
 * Works out from the desktop settings where logs, diagnostics exports and thumbnail caches live,
 * then measures, clears or maintains them. The locations are gathered once into a LogLocations
 * value that the operations share, so availability is judged at that moment and not again during
 * the work. Measuring and clearing stop at the first error, while maintenance carries on past a
 * failing folder.
 */
#include "diagnostics/log_storage.h"

#include <set>

#include "desktop/backup_folder_checks.h"
#include "desktop/settings_file.h"
#include "native_receiver/state/utf8_text.h"
#include "platform/text_trim.h"

namespace corvanta::diagnostics {

std::filesystem::path desktop_logs_dir(const desktop::DesktopSettings& settings) {
  return log_folder_of(desktop::effective_backup_root(settings).native());
}

std::filesystem::path desktop_logs_dir() {
  return desktop_logs_dir(desktop::load_desktop_settings_or_default());
}

LogLocations log_locations(const desktop::DesktopSettings& settings) {
  LogLocations locations;
  locations.desktop_logs_dir = desktop_logs_dir(settings);
  locations.diagnostics_dir = desktop::effective_backup_root(settings) / "diagnostics";
  locations.primary_backup_folder_available =
      desktop::check_primary_backup_folder_available(settings).has_value();
  std::vector<LogSpace> spaces;
  for (const desktop::BackupSpace& space : settings.backup_spaces) {
    const bool available = desktop::check_backup_space_available(space).has_value();
    // The path is passed on as stored, because log_folder_of trims it later; the root below is
    // used directly and so is trimmed here. Roots are not deduplicated, unlike the log folders.
    spaces.push_back({space.path, available});
    if (available) locations.available_space_roots.emplace_back(platform::trim_unicode(space.path));
  }
  locations.log_folders = collect_log_folders(spaces, locations.desktop_logs_dir);
  return locations;
}

LogLocations read_log_locations() { return log_locations(desktop::load_desktop_settings_or_default()); }

std::vector<std::filesystem::path> collect_log_folders() { return read_log_locations().log_folders; }

std::vector<std::filesystem::path> collect_log_folders(const std::vector<LogSpace>& spaces,
                                                       const std::filesystem::path& desktop_logs_dir) {
  std::set<std::filesystem::path> seen;
  std::vector<std::filesystem::path> folders;
  // The fallback depends on no space being configured, not on none being available: with spaces
  // that are all unavailable the result is empty. Spaces stored as "/a" and " /a " give one
  // folder, since the trimmed paths are equal.
  if (spaces.empty()) add_log_folder(seen, folders, desktop_logs_dir);
  for (const LogSpace& space : spaces) {
    if (space.available) add_log_folder(seen, folders, log_folder_of(space.path));
  }
  return folders;
}

std::expected<LogStorageSummary, std::string> summarize_log_storage(const LogLocations& locations) {
  LogStorageSummary summary;
  summary.path = native_receiver::state::lossy_utf8(locations.desktop_logs_dir.native());
  // The counters run on from folder to folder, so the list must hold distinct folders or files
  // would be counted twice. On an error the partial sums are dropped.
  for (const std::filesystem::path& folder : locations.log_folders) {
    if (auto measured = measure_folder_usage(folder, summary.bytes, summary.file_count); !measured) {
      return std::unexpected(measured.error());
    }
  }
  if (auto measured =
          measure_folder_usage(locations.diagnostics_dir, summary.bytes, summary.file_count);
      !measured) {
    return std::unexpected(measured.error());
  }
  return summary;
}

std::expected<LogStorageSummary, std::string> summarize_log_storage() {
  return summarize_log_storage(read_log_locations());
}

std::expected<LogStorageSummary, std::string> clear_log_storage(const LogLocations& locations) {
  for (const std::filesystem::path& folder : locations.log_folders) {
    if (auto cleared = truncate_log_files(folder); !cleared) return std::unexpected(cleared.error());
  }
  // Exports are deleted only while the primary backup folder is available. An error here leaves
  // the logs already emptied.
  if (locations.primary_backup_folder_available) {
    if (auto deleted = delete_diagnostics_exports(locations.diagnostics_dir); !deleted) {
      return std::unexpected(deleted.error());
    }
  }
  // Measured after the clearing, so emptied log files still add to the file count.
  return summarize_log_storage(locations);
}

std::expected<LogStorageSummary, std::string> clear_corvanta_logs() {
  return clear_log_storage(read_log_locations());
}

void run_storage_maintenance(const LogLocations& locations, const StorageMaintenanceHooks& hooks) {
  // The result is dropped on purpose: a folder that fails must not keep the others from being
  // maintained.
  for (const std::filesystem::path& folder : locations.log_folders) (void)maintain_log_folder(folder);
  if (locations.primary_backup_folder_available && hooks.prune_diagnostics_exports) {
    hooks.prune_diagnostics_exports(locations.diagnostics_dir);
  }
  if (hooks.prune_thumbnail_cache) {
    for (const std::filesystem::path& root : locations.available_space_roots) {
      hooks.prune_thumbnail_cache(root);
    }
  }
}

void run_storage_maintenance(const StorageMaintenanceHooks& hooks) {
  run_storage_maintenance(read_log_locations(), hooks);
}

void run_storage_maintenance_thread(std::function<LogLocations()> read_locations,
                                    StorageMaintenanceHooks hooks) {
  // The locations are read inside the thread body, which keeps the settings and folder checks off
  // the starting thread. read_locations must not be empty, as it is called without a test.
  run_storage_maintenance(read_locations(), hooks);
}

void run_storage_maintenance_thread(StorageMaintenanceHooks hooks) {
  run_storage_maintenance_thread(read_log_locations, std::move(hooks));
}

}  // namespace corvanta::diagnostics
