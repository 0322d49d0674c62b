// The threads that run command work. A pool with a limit of one is the sync lane:
// its jobs run one at a time in the order they were posted. An unlimited pool
// grows whenever every thread is busy, so a job that waits (for a dialog, say)
// holds only its own thread and never keeps later jobs waiting. Threads are kept
// for the pool's life; their number is the most jobs that ever ran at once.
#pragma once

#include <chrono>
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
  // Lets the running jobs end and drops the queued ones unrun. After a stop that
  // returned false it waits for the jobs still running.
  ~TaskPool();

  // Callable from any thread, jobs included. Does nothing once the pool stops.
  void post(std::function<void()> job);

  // Drops the queued jobs unrun, takes no more and waits up to `bound` for the
  // running ones to end. True when every thread ended (and was joined); false when
  // a job still runs: the pool cannot be destroyed without waiting for it, so the
  // caller ends the process instead. Not from one of the pool's own jobs.
  [[nodiscard]] bool stop_within(std::chrono::milliseconds bound);

 private:
  void run();
  // Sets stopping_ and hands back the queued jobs, to be released outside the lock.
  std::deque<std::function<void()>> begin_stop();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;  // a thread left run()
  // Protected by mutex_:
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;  // threads that have not left run()
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
  std::deque<std::function<void()>> abandoned_;  // dropped by a stop that timed out
};

}  // namespace corvanta::commands
