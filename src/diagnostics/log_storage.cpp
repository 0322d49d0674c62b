#include "diagnostics/log_storage.h"

#include "native_receiver/state/utf8_text.h"

namespace corvanta::diagnostics {

std::expected<LogStorageSummary, std::string> summarize_log_storage(const LogLocations& locations) {
  LogStorageSummary summary;
  summary.path = native_receiver::state::lossy_utf8(locations.desktop_logs_dir.native());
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

std::expected<LogStorageSummary, std::string> clear_log_storage(const LogLocations& locations) {
  for (const std::filesystem::path& folder : locations.log_folders) {
    if (auto cleared = truncate_log_files(folder); !cleared) return std::unexpected(cleared.error());
  }
  if (locations.primary_backup_folder_available) {
    if (auto deleted = delete_diagnostics_exports(locations.diagnostics_dir); !deleted) {
      return std::unexpected(deleted.error());
    }
  }
  return summarize_log_storage(locations);
}

void run_storage_maintenance(const LogLocations& locations, const StorageMaintenanceHooks& hooks) {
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

}  // namespace corvanta::diagnostics
