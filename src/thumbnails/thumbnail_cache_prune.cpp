/*
 * Deletes cached thumbnails first by age, then by total count and size, with last-write times as
 * the order. A request enters through the try-lock and the marker check, while the maintenance
 * hook calls the pass directly with the marker check off. The pass stamps the marker, collects the
 * files young enough to stay, and trims those from the oldest up.
 */
#include "thumbnails/thumbnail_cache_prune.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>

#include "thumbnails/thumbnail_cache_prune_internal.h"
#include "thumbnails/thumbnail_rules.h"
#include "platform/env.h"
#include "platform/utc_time.h"

namespace corvanta::thumbnails {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// The file clock may count from another epoch than the system clock, so file times are converted
// before they are compared with the current time.
system_clock::time_point to_system_time(fs::file_time_type time) {
  return std::chrono::time_point_cast<system_clock::duration>(fs::file_time_type::clock::to_sys(time));
}

bool marker_is_recent(const fs::path& marker, system_clock::time_point now) {
  std::error_code ec;
  const fs::file_time_type written = fs::last_write_time(marker, ec);
  if (ec) return false;
  const system_clock::time_point at = to_system_time(written);
  // A marker time in the future, as after the clock was set back, counts as stale; otherwise
  // requests would not prune until the clock caught up.
  if (at > now) return false;
  return std::chrono::floor<std::chrono::seconds>(now - at).count() <
         static_cast<std::int64_t>(kThumbnailPruneIntervalSeconds);
}

void write_marker(const fs::path& marker) {
  platform::UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return;
  // Writing refreshes the last-write time, which is what marker_is_recent reads; the stamp text
  // itself is not consulted there.
  const std::string stamp = platform::format_utc_now();
  (void)platform::write_all(fd.get(), std::as_bytes(std::span(stamp)));
}

struct KeptFile {
  fs::path path;
  std::uint64_t size = 0;
  system_clock::time_point written;
};

}  // namespace

native_receiver::state::Poisonable<ThumbnailPruneToken>& thumbnail_prune_lock() {
  static native_receiver::state::Poisonable<ThumbnailPruneToken> lock;
  return lock;
}

void prune_thumbnail_cache(const fs::path& cache_folder, bool forced) {
  std::error_code ec;
  if (!fs::is_directory(cache_folder, ec)) return;
  const fs::path marker = cache_folder / kThumbnailPruneMarker;
  const system_clock::time_point now = platform::env().system_now();
  if (!forced && marker_is_recent(marker, now)) return;
  // Stamped before the scan, so a pass that stops early on an error still uses up the interval and
  // the next request does not repeat it at once.
  write_marker(marker);

  std::vector<KeptFile> kept;
  fs::directory_iterator it(cache_folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    if (entry.path().filename() == kThumbnailPruneMarker) continue;
    // Looks at the entry itself, not at a link's target. Names other than the marker's are not
    // checked, so a leftover temporary file ages out too.
    const fs::file_status status = entry.symlink_status(ec);
    if (ec || fs::is_directory(status) || fs::is_symlink(status)) continue;
    const fs::file_time_type written = entry.last_write_time(ec);
    if (ec) continue;
    const system_clock::time_point at = to_system_time(written);
    if (now - at > std::chrono::seconds(kThumbnailMaxAgeSeconds)) {
      fs::remove(entry.path(), ec);
      continue;
    }
    const std::uintmax_t size = entry.file_size(ec);
    // A file whose size cannot be read counts as 0 bytes but still counts towards the file limit.
    kept.push_back({entry.path(), ec ? 0 : static_cast<std::uint64_t>(size), at});
  }

  // Oldest first. The loop below stops only when both limits hold: 2050 small files lose the two
  // oldest.
  std::ranges::stable_sort(kept, {}, &KeptFile::written);
  std::uint64_t count = kept.size();
  std::uint64_t bytes = 0;
  for (const KeptFile& file : kept) bytes += file.size;
  for (const KeptFile& file : kept) {
    if (count <= kThumbnailCacheMaxFiles && bytes <= kThumbnailCacheMaxBytes) break;
    // A failed removal leaves both totals as they were, so the loop makes up for it with the next
    // newer file.
    if (!fs::remove(file.path, ec) || ec) continue;
    --count;
    // The minimum keeps the unsigned total from wrapping below zero.
    bytes -= std::min(bytes, file.size);
  }
}

void prune_thumbnail_cache_when_idle(const fs::path& cache_folder) {
  auto guard = thumbnail_prune_lock().try_lock();
  if (!guard) return;
  prune_thumbnail_cache(cache_folder, false);
}

diagnostics::StorageMaintenanceHooks with_thumbnail_cache_pruning(diagnostics::StorageMaintenanceHooks hooks) {
  hooks.prune_thumbnail_cache = [](const fs::path& space_root) {
    prune_thumbnail_cache(thumbnail_cache_dir_of_root(space_root), true);
  };
  return hooks;
}

}  // namespace corvanta::thumbnails
