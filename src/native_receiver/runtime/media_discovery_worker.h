// The body of a receiver's media discovery thread: waits on the discovery control
// for a request (at most 300 s per wait), runs one scan per wake-up and records
// its outcome in the progress and the receiver log, and ends soon after the
// receiver stops. The stop sets both stop flags and notifies while it holds the
// control's mutex, so the wake-up cannot fall between the worker's check and its wait.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "native_receiver/library/media_discovery_scan.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::runtime {

inline constexpr std::chrono::seconds kMediaDiscoveryWait{300};

void run_media_discovery_loop(state::SharedReceiverState state,
                              std::shared_ptr<const std::atomic<bool>> stop_requested,
                              std::shared_ptr<state::MediaDiscoveryControl> control);

// The same with hooks into each scan (tests).
void run_media_discovery_loop_with_hooks(state::SharedReceiverState state,
                                         std::shared_ptr<const std::atomic<bool>> stop_requested,
                                         std::shared_ptr<state::MediaDiscoveryControl> control,
                                         library::MediaDiscoveryScanHooks hooks);

// Sets the stop flag and the control's stop mark and wakes every waiter, all under
// the control's mutex.
void request_media_discovery_stop(std::atomic<bool>& stop_requested, state::MediaDiscoveryControl& control);

}  // namespace corvanta::native_receiver::runtime
