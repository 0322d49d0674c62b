// The threads that run command work. A pool with a limit of one is the sync lane:
// its jobs run one at a time in the order they were posted. An unlimited pool
// grows whenever every thread is busy, so a job that waits (for a dialog, say)
// holds only its own thread and never keeps later jobs waiting. Threads are kept
// for the pool's life; their number is the most jobs that ever ran at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvanta::commands {

class TaskPool {
 public:
  // `max_threads` 0: no limit.
  explicit TaskPool(std::size_t max_threads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Lets the running jobs end and drops the queued ones unrun.
  ~TaskPool();

  // Callable from any thread, jobs included.
  void post(std::function<void()> job);

 private:
  void run();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Protected by mutex_:
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace corvanta::commands
