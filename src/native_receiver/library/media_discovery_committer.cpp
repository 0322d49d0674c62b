#include "native_receiver/library/media_discovery_committer.h"

#include <utility>

namespace corvanta::native_receiver::library {

MediaDiscoveryCommitter::MediaDiscoveryCommitter(MergeBatch merge, Publish publish)
    : merge_(std::move(merge)), publish_(std::move(publish)), thread_([this] { run(); }) {}

MediaDiscoveryCommitter::~MediaDiscoveryCommitter() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void MediaDiscoveryCommitter::hand_over(Batch& batch) {
  Batch taken = std::exchange(batch, {});
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return error_ || waiting_.size() < kWaitingBatches; });
  if (error_) return;
  waiting_.push_back(std::move(taken));
  lock.unlock();
  changed_.notify_all();
}

void MediaDiscoveryCommitter::request_publish() {
  {
    std::lock_guard lock(mutex_);
    publish_requested_ = true;
  }
  changed_.notify_all();
}

std::expected<void, std::string> MediaDiscoveryCommitter::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return error_ || (waiting_.empty() && !merging_); });
  if (error_) return std::unexpected(*error_);
  return {};
}

void MediaDiscoveryCommitter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || publish_requested_ || (!waiting_.empty() && !error_); });
    if (!waiting_.empty() && !error_) {
      Batch batch = std::move(waiting_.front());
      waiting_.pop_front();
      merging_ = true;
      publish_requested_ = false;  // the merge publishes
      lock.unlock();
      changed_.notify_all();  // room for one more batch
      auto merged = merge_(batch);
      lock.lock();
      merging_ = false;
      if (!merged) {
        error_ = std::move(merged.error());
        failed_.store(true);
        waiting_.clear();
      }
      changed_.notify_all();
      continue;
    }
    if (publish_requested_ && !error_) {
      publish_requested_ = false;
      lock.unlock();
      publish_();
      lock.lock();
      continue;
    }
    publish_requested_ = false;
    if (closing_) return;
  }
}

}  // namespace corvanta::native_receiver::library
