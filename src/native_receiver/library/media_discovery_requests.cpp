/*
 * Both handlers signal through the shared control, if there is one, and answer at once with the
 * current progress, without waiting for a scan.
 */
#include "native_receiver/library/media_discovery_requests.h"

#include <mutex>

#include "native_receiver/library/media_discovery_progress_json.h"

namespace corvanta::native_receiver::library {

nlohmann::json handle_media_discovery_refresh(state::NativeReceiverState& state) {
  if (state::MediaDiscoveryControl* control = state.media_discovery_control.get()) {
    // Cleared before the request is recorded, so that an earlier cancel does not stop the new
    // scan.
    control->cancel_flag.store(false);
    std::lock_guard lock(control->mutex);
    control->pending_request = true;
    control->wakeup.notify_one();
  }
  return {{"media_discovery", serialize_media_discovery_progress(state.media_discovery)}, {"requested", true}};
}

nlohmann::json handle_media_discovery_cancel(state::NativeReceiverState& state) {
  if (state.media_discovery_control) state.media_discovery_control->cancel_flag.store(true);
  state::MediaDiscoveryProgress& progress = state.media_discovery;
  // With no scan running this answers false, although the flag above was set; a later refresh
  // clears that flag.
  progress.cancellation_requested = progress.running;
  return {{"cancel_requested", progress.cancellation_requested},
          {"media_discovery", serialize_media_discovery_progress(progress)}};
}

}  // namespace corvanta::native_receiver::library
