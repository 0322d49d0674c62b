// GET /api/v1/library/summary: an overview of a backup space's library from the
// in-memory state and its library index alone (no file, no SQL).
#pragma once

#include <nlohmann/json.hpp>

#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::library {

// The 17-key object; the same for every client. Never fails, changes nothing.
// Requires: the receiver lock is held (the router holds it for the call).
nlohmann::json handle_library_summary(const state::NativeReceiverState& state);

}  // namespace corvanta::native_receiver::library
