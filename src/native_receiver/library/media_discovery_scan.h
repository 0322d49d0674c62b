// One run of media discovery: learns the files the index already knows, walks
// the backup folder depth first, hashes the photo and video files it does not
// know and merges them in batches of 32 as verified "legacy-import" resources.
// Holds no lock while it reads the index, walks or hashes; the merges run on a
// thread of their own while hashing goes on (MediaDiscoveryCommitter).
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "native_receiver/library/media_discovery_progress.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::library {

inline constexpr std::size_t kMediaDiscoveryBatchSize = 32;

// Test hooks, called with no lock held: the first two on the scanning thread,
// after_merge on the merging one.
struct MediaDiscoveryScanHooks {
  // After each read of a file being hashed, with the file's path.
  std::function<void(const std::filesystem::path&)> after_read;
  // Between the listing of a file and its open for hashing.
  std::function<void(const std::filesystem::path&)> before_open;
  // After each merge that succeeded, with the counters it published.
  std::function<void(const MediaDiscoveryCounters&)> after_merge;
};

struct MediaDiscoveryFlags {
  const std::atomic<bool>& stop_requested;
  const std::atomic<bool>& cancel_flag;
};

// Publishes its counters into the state's progress as it goes. The error is
// the scan's text; resources merged before it stay. A stop drops the batch in
// hand, a cancel merges it; batches already handed to the merging thread are
// merged before the scan returns.
// Requires: the receiver lock is not held.
[[nodiscard]] std::expected<void, std::string> scan_backup_space_media(
    state::ReceiverStateCell& cell, const std::filesystem::path& backup_root,
    const std::filesystem::path& database_path, const MediaDiscoveryFlags& flags,
    const MediaDiscoveryScanHooks& hooks = {});

}  // namespace corvanta::native_receiver::library
