// An Env whose real-time clock reads a moment the test sets; everything else is
// the real system. Install it with platform::ScopedEnv.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/env.h"

namespace corvanta::testing {

class FakeClockEnv : public platform::EnvWrapper {
 public:
  explicit FakeClockEnv(std::chrono::system_clock::time_point now)
      : EnvWrapper(platform::posix_env()), now_(now) {}

  std::chrono::system_clock::time_point system_now() override { return now_.load(); }
  void set_now(std::chrono::system_clock::time_point now) { now_.store(now); }
  void advance(std::chrono::system_clock::duration by) { now_.store(now_.load() + by); }

 private:
  std::atomic<std::chrono::system_clock::time_point> now_;
};

// The system time `unix_seconds` after the epoch (negative for times before 1970).
inline std::chrono::system_clock::time_point unix_time(std::int64_t unix_seconds,
                                                       std::int64_t nanoseconds = 0) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(unix_seconds) + std::chrono::nanoseconds(nanoseconds)));
}

}  // namespace corvanta::testing
