// Taking devices off a receiver: a phone revokes itself (or the Desktop session
// revokes any device) through DELETE /api/v1/devices/{id}, and the desktop
// disconnects every phone of a running receiver. Both purge the devices'
// unfiled uploads, store the new state all or nothing, and remove the purged
// staging files only once that state is stored. They live here, above pairing,
// because the staging files belong to the upload road.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::uploads {

inline constexpr std::string_view kOnlyDesktopRevokesOthers =
    "only the local Desktop session can revoke another device";

// The caller must be "desktop-ui" or exactly the target. Removes the target's
// device record, pairing replay, presence and tokens, purges its records,
// rebuilds the library index and stores the state (also when nothing was
// removed). Replies {"client_device_id": target, "revoked": bool}; 403 for
// another caller, 500 with the snapshot's or the rollback's text.
// Requires: the receiver lock is held (by the router).
[[nodiscard]] std::expected<nlohmann::json, api::ApiError> revoke_device(state::NativeReceiverState& state,
                                                                         std::string_view target_id,
                                                                         std::string_view caller_id);

// Every phone of the receiver off it, the Desktop session kept. A null
// `receiver` (no receiver runs) gives false. Stores only when something was
// removed; the library index is rebuilt either way. Takes the receiver lock
// itself: "receiver lock failed", or the snapshot's or the rollback's text.
[[nodiscard]] std::expected<bool, std::string> unpair_phones(const state::SharedReceiverState& receiver);

}  // namespace corvanta::native_receiver::uploads
