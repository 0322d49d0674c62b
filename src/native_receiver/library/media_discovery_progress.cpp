/*
 * Copies a scan's counters into the shared receiver state under one hold of the lock, so that a
 * reader holding the same lock never sees numbers from two different calls.
 */
#include "native_receiver/library/media_discovery_progress.h"

namespace corvanta::native_receiver::library {

void publish_media_discovery_progress(state::ReceiverStateCell& cell, const MediaDiscoveryCounters& counters) {
  auto guard = cell.lock();
  if (!guard) return;
  state::MediaDiscoveryProgress& progress = (*guard)->media_discovery;
  progress.scanned_files = counters.scanned_files;
  progress.hashed_files = counters.hashed_files;
  progress.imported_files = counters.imported_files;
  progress.imported_bytes = counters.imported_bytes;
  const auto& control = (*guard)->media_discovery_control;
  // Without a control this is false; the null test must stay ahead of the load.
  progress.cancellation_requested = control != nullptr && control->cancel_flag.load();
}

}  // namespace corvanta::native_receiver::library
