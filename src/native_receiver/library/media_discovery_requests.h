// The Desktop session's two media discovery requests: ask the worker for a scan,
// or ask the running scan to stop.
#pragma once

#include <nlohmann/json.hpp>

#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::library {

// Clears the cancel flag, records a pending request and wakes the worker.
// {"media_discovery": progress, "requested": true}, also when the control's
// mutex is poisoned and nothing was recorded.
// Requires: the receiver lock is held (the control's mutex is taken inside).
nlohmann::json handle_media_discovery_refresh(state::NativeReceiverState& state);

// Sets the cancel flag; `cancellation_requested` becomes whether a scan runs.
// {"cancel_requested": that value, "media_discovery": progress}.
// Requires: the receiver lock is held.
nlohmann::json handle_media_discovery_cancel(state::NativeReceiverState& state);

}  // namespace corvanta::native_receiver::library
