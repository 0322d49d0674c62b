#include "commands/task_pool.h"

#include <utility>

namespace corvanta::commands {

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(max_threads) {}

TaskPool::~TaskPool() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
  }
  wake_.notify_all();
  threads.clear();  // joins
  // Dropped jobs release their replies here, outside the lock, after every thread ended.
  dropped.clear();
}

void TaskPool::post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(job));
  // Every queued job needs a waiting thread, unless the limit says it waits its turn.
  if (queue_.size() > idle_ && (max_threads_ == 0 || threads_.size() < max_threads_)) {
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
    if (stopping_) return;
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

}  // namespace corvanta::commands
