// How a running media discovery scan shows how far it has come: the four
// counters it publishes into the receiver state's progress.
#pragma once

#include <cstdint>

#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::library {

struct MediaDiscoveryCounters {
  std::uint64_t scanned_files = 0;
  std::uint64_t hashed_files = 0;
  std::uint64_t imported_files = 0;
  std::uint64_t imported_bytes = 0;  // saturating
};

// Takes the receiver lock and stores the counters, with `cancellation_requested`
// from the control's cancel flag; a poisoned lock changes nothing.
// Requires: the receiver lock is not held.
void publish_media_discovery_progress(state::ReceiverStateCell& cell, const MediaDiscoveryCounters& counters);

}  // namespace corvanta::native_receiver::library
