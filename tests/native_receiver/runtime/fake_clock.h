// A steady clock for connection tests that moves by a fixed step on every read.
#pragma once

#include <chrono>

#include "platform/env.h"

namespace corvanta::testing {

class SteppingClockEnv : public platform::EnvWrapper {
 public:
  explicit SteppingClockEnv(std::chrono::milliseconds step)
      : EnvWrapper(platform::posix_env()), step_(step) {}

  std::chrono::steady_clock::time_point steady_now() override {
    now_ += step_;
    return now_;
  }

 private:
  std::chrono::milliseconds step_;
  std::chrono::steady_clock::time_point now_{};
};

}  // namespace corvanta::testing
