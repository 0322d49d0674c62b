#include "native_receiver/runtime/media_discovery_worker.h"

#include <mutex>

namespace corvanta::native_receiver::runtime {

void run_media_discovery_loop(state::SharedReceiverState /*state*/,
                              std::shared_ptr<const std::atomic<bool>> stop_requested,
                              std::shared_ptr<state::MediaDiscoveryControl> control) {
  std::unique_lock lock(control->mutex);
  for (;;) {
    control->wake.wait_for(lock, kMediaDiscoveryWait,
                           [&] { return control->requested || control->stop || stop_requested->load(); });
    if (control->stop || stop_requested->load()) return;
    // A request or the periodic wake-up takes a scan; the scan itself is not built yet.
    control->requested = false;
  }
}

void request_media_discovery_stop(std::atomic<bool>& stop_requested, state::MediaDiscoveryControl& control) {
  {
    std::lock_guard lock(control.mutex);
    stop_requested.store(true);
    control.stop = true;
    control.wake.notify_all();
  }
}

}  // namespace corvanta::native_receiver::runtime
