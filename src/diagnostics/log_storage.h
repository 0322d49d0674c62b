// Clearing, measuring and maintaining all log storage at once: the log folders,
// the diagnostics exports and (through hooks) the thumbnail caches. Where these
// live comes from the desktop settings: each operation has a form over given
// LogLocations and a form that reads the settings file once and checks the
// folders' availability at that moment.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop/desktop_settings.h"
#include "diagnostics/log_folders.h"

namespace corvanta::diagnostics {

// A backup space as the log folders see it: its path as stored and whether its
// folder is available by the backup folder checks.
struct LogSpace {
  std::string path;
  bool available = false;
};

// The log folders: the desktop logs folder while no space is configured, then
// ".corvanta/logs" of every available space in settings order, each once. A
// folder need not exist.
std::vector<std::filesystem::path> collect_log_folders(const std::vector<LogSpace>& spaces,
                                                       const std::filesystem::path& desktop_logs_dir);

struct LogLocations {
  std::vector<std::filesystem::path> log_folders;  // distinct, in the order found
  std::filesystem::path desktop_logs_dir;          // the summary's path
  std::filesystem::path diagnostics_dir;           // of the effective backup root
  bool primary_backup_folder_available = false;
  std::vector<std::filesystem::path> available_space_roots;  // whose thumbnail caches are pruned
};

// Steps of storage maintenance that other parts fill in; empty ones do nothing.
struct StorageMaintenanceHooks {
  std::function<void(const std::filesystem::path& diagnostics_dir)> prune_diagnostics_exports;
  std::function<void(const std::filesystem::path& space_root)> prune_thumbnail_cache;
};

// The effective backup root of the settings, then ".corvanta/logs".
std::filesystem::path desktop_logs_dir(const desktop::DesktopSettings& settings);
// The same from the settings file (its defaults when it cannot be read).
std::filesystem::path desktop_logs_dir();

// Where the logs of these settings are, by the backup folder checks run now.
LogLocations log_locations(const desktop::DesktopSettings& settings);
// The same from the settings file (its defaults when it cannot be read).
LogLocations read_log_locations();

// The log folders of the settings file.
std::vector<std::filesystem::path> collect_log_folders();

// Measures every log folder, then the diagnostics folder, stopping at the first
// error; the path is the desktop logs folder.
[[nodiscard]] std::expected<LogStorageSummary, std::string> summarize_log_storage(
    const LogLocations& locations);

// The storage summary by the settings file.
[[nodiscard]] std::expected<LogStorageSummary, std::string> summarize_log_storage();

// Empties every file of every log folder (never deleting one), deletes the
// diagnostics exports when the primary backup folder is available, and returns
// the summary of what is left. Stops at the first error.
[[nodiscard]] std::expected<LogStorageSummary, std::string> clear_log_storage(
    const LogLocations& locations);

// Clearing by the settings file: the body of the command "clear_corvanta_logs".
[[nodiscard]] std::expected<LogStorageSummary, std::string> clear_corvanta_logs();

// Maintains every log folder, prunes the diagnostics exports (when the primary
// backup folder is available) and the thumbnail caches; reports nothing.
void run_storage_maintenance(const LogLocations& locations, const StorageMaintenanceHooks& hooks);
// The same by the settings file.
void run_storage_maintenance(const StorageMaintenanceHooks& hooks);

// Thread body for the one maintenance pass at start: reads the locations on the
// new thread (they come from the settings file) and runs the pass.
void run_storage_maintenance_thread(std::function<LogLocations()> read_locations,
                                    StorageMaintenanceHooks hooks);
// The same with the locations of the settings file.
void run_storage_maintenance_thread(StorageMaintenanceHooks hooks);

}  // namespace corvanta::diagnostics
