#include "native_receiver/runtime/media_discovery_worker.h"

#include <thread>

#include <gtest/gtest.h>

namespace corvanta::native_receiver::runtime {
namespace {

// The worker waits up to 300 s per wait; a stop that slipped between its check and
// its wait would hold this test for that long, so each stop is raced many times.
TEST(MediaDiscoveryWorker, TakesTheStartRequestAndEndsOnStop) {
  for (int round = 0; round < 200; ++round) {
    auto state = std::make_shared<state::ReceiverStateCell>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto control = std::make_shared<state::MediaDiscoveryControl>();
    std::thread worker(run_media_discovery_loop, state, stop, control);
    if (round == 0) {
      for (;;) {
        std::lock_guard lock(control->mutex);
        if (!control->requested) break;
      }
    }
    request_media_discovery_stop(*stop, *control);
    worker.join();
    EXPECT_TRUE(stop->load());
  }
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
