// Clearing, measuring and maintaining all log storage at once: the log folders,
// the diagnostics exports and (through hooks) the thumbnail caches. Where these
// live comes from the desktop settings; the operations take it as LogLocations.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// Measures every log folder, then the diagnostics folder, stopping at the first
// error; the path is the desktop logs folder.
[[nodiscard]] std::expected<LogStorageSummary, std::string> summarize_log_storage(
    const LogLocations& locations);

// Empties every file of every log folder (never deleting one), deletes the
// diagnostics exports when the primary backup folder is available, and returns
// the summary of what is left. Stops at the first error.
[[nodiscard]] std::expected<LogStorageSummary, std::string> clear_log_storage(
    const LogLocations& locations);

// Maintains every log folder, prunes the diagnostics exports (when the primary
// backup folder is available) and the thumbnail caches; reports nothing.
void run_storage_maintenance(const LogLocations& locations, const StorageMaintenanceHooks& hooks);

// Thread body for the one maintenance pass at start: reads the locations on the
// new thread (they come from the settings file) and runs the pass.
void run_storage_maintenance_thread(std::function<LogLocations()> read_locations,
                                    StorageMaintenanceHooks hooks);

}  // namespace corvanta::diagnostics
