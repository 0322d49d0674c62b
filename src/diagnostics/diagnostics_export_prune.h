// Keeps the diagnostics exports folder small: exports older than a day go, then
// the oldest while more than 16 exports or 32 MiB remain. The file just written
// is always spared. Exports are the regular files "corvanta-diagnostics-*.json";
// folders, links and other names are never touched.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "diagnostics/log_storage.h"

namespace corvanta::diagnostics {

inline constexpr std::int64_t kDiagnosticsExportMaxAgeSeconds = 86400;
inline constexpr std::size_t kDiagnosticsExportMaxFiles = 16;
inline constexpr std::uint64_t kDiagnosticsExportMaxBytes = 32ULL * 1024 * 1024;

std::string format_transient_prune_error(std::string_view cause);
std::string format_transient_limit_error(std::string_view cause);

// A missing folder succeeds with nothing done. An empty keep_path spares nothing.
// Stops at the first failure with its text.
[[nodiscard]] std::expected<void, std::string> prune_diagnostic_exports(const std::filesystem::path& folder,
                                                                        const std::filesystem::path& keep_path);

// The storage maintenance hooks with the exports' prune (sparing nothing).
StorageMaintenanceHooks with_diagnostics_export_pruning(StorageMaintenanceHooks hooks);

}  // namespace corvanta::diagnostics
