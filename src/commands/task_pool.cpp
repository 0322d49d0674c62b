#include "commands/task_pool.h"

#include <utility>

namespace corvanta::commands {

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(max_threads) {}

TaskPool::~TaskPool() {
  std::deque<std::function<void()>> dropped = begin_stop();
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  threads.clear();  // joins
  // Dropped jobs release their replies here, outside the lock, after every thread ended.
  dropped.clear();
  abandoned_.clear();
}

std::deque<std::function<void()>> TaskPool::begin_stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  return dropped;
}

bool TaskPool::stop_within(std::chrono::milliseconds bound) {
  std::deque<std::function<void()>> dropped = begin_stop();
  std::vector<std::jthread> threads;
  {
    std::unique_lock lock(mutex_);
    if (!ended_.wait_for(lock, bound, [this] { return running_ == 0; })) {
      // A running job may still hold what a dropped one refers to: they go with the pool.
      abandoned_ = std::move(dropped);
      return false;
    }
    threads.swap(threads_);
  }
  threads.clear();  // every thread has left run(): the joins are immediate
  dropped.clear();
  return true;
}

void TaskPool::post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(job));
  // Every queued job needs a waiting thread, unless the limit says it waits its turn.
  if (queue_.size() > idle_ && (max_threads_ == 0 || threads_.size() < max_threads_)) {
    ++running_;
    threads_.emplace_back([this] { run(); });
  } else {
    lock.unlock();
    wake_.notify_one();
  }
}

void TaskPool::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) {
      --running_;
      // Under the lock: once stop_within sees no thread running, it may destroy the pool.
      ended_.notify_all();
      return;
    }
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

}  // namespace corvanta::commands
