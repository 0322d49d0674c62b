// Keeps each thumbnail cache folder bounded: files older than a day go, then the
// oldest while more than 2048 files or 256 MiB remain. Requests prune at most once
// per 600 s per folder (by the marker ".last-prune") and never two at a time; the
// storage maintenance pass prunes every space's cache regardless of the marker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "diagnostics/log_storage.h"

namespace corvanta::thumbnails {

inline constexpr std::string_view kThumbnailPruneMarker = ".last-prune";
inline constexpr std::uint64_t kThumbnailPruneIntervalSeconds = 600;
inline constexpr std::uint64_t kThumbnailMaxAgeSeconds = 86'400;
inline constexpr std::uint64_t kThumbnailCacheMaxFiles = 2048;
inline constexpr std::uint64_t kThumbnailCacheMaxBytes = 256ull * 1024 * 1024;

// One pass over `cache_folder`; unless `forced`, skipped while the marker is less
// than the interval old. Every error is ignored.
void prune_thumbnail_cache(const std::filesystem::path& cache_folder, bool forced);

// The pass of a thumbnail request: takes the process-wide prune lock without
// waiting and returns at once when another pass holds it (or a holder failed).
void prune_thumbnail_cache_when_idle(const std::filesystem::path& cache_folder);

// The storage maintenance hooks with the forced prune of each available space's
// thumbnail cache filled in.
diagnostics::StorageMaintenanceHooks with_thumbnail_cache_pruning(diagnostics::StorageMaintenanceHooks hooks);

}  // namespace corvanta::thumbnails
