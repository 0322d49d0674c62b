// The merging side of a media discovery scan, on a thread of its own: each
// merge commits to the index and waits for the disk, and the scan keeps hashing
// meanwhile. Batches are merged one at a time in the order they were handed
// over; a few may wait, and handing over one more waits for room. The thread
// also publishes the progress when the scan asks, so that the hashing thread
// never waits for the receiver lock that a merge holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native_receiver/state/native_resource.h"

namespace corvanta::native_receiver::library {

class MediaDiscoveryCommitter {
 public:
  using Batch = std::vector<state::NativeResource>;
  // Merges one batch (and publishes its outcome); an error ends all merging.
  using MergeBatch = std::function<std::expected<void, std::string>(Batch&)>;
  using Publish = std::function<void()>;

  inline static constexpr std::size_t kWaitingBatches = 4;

  MediaDiscoveryCommitter(MergeBatch merge, Publish publish);
  MediaDiscoveryCommitter(const MediaDiscoveryCommitter&) = delete;
  MediaDiscoveryCommitter& operator=(const MediaDiscoveryCommitter&) = delete;
  // Merges what was handed over (unless a merge failed) and ends the thread.
  ~MediaDiscoveryCommitter();

  // Takes the batch over (it is empty afterwards); dropped once a merge failed.
  void hand_over(Batch& batch);
  // Asks for a publication of the progress; requests made before one runs are one.
  void request_publish();
  // True once a merge failed: the scan should stop walking.
  bool failed() const { return failed_.load(); }
  // Waits until every batch handed over is merged; the first merge failure.
  std::expected<void, std::string> finish();

 private:
  void run();

  MergeBatch merge_;
  Publish publish_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> waiting_;
  bool merging_ = false;
  bool publish_requested_ = false;
  bool closing_ = false;
  std::optional<std::string> error_;
  std::atomic<bool> failed_ = false;
  std::thread thread_;  // last: starts once everything above is built
};

}  // namespace corvanta::native_receiver::library
