// The handler of a phone's request to create a backup space (POST
// /api/v1/backup-spaces/create). It writes the desktop settings, which live above
// the receiver, so the desktop hands it to each receiver it starts; the receiver
// keeps it beside its state for the router. A receiver without one (the
// development tool) answers that route as no route.
#pragma once

#include <expected>
#include <functional>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::runtime {

// The receiver's state, locked by the router, and the parsed body; the reply
// object or the refusal.
using BackupSpaceCreator =
    std::function<std::expected<nlohmann::json, api::ApiError>(state::NativeReceiverState&, const nlohmann::json&)>;

}  // namespace corvanta::native_receiver::runtime
