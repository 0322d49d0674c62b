// Turning an Authorization header into the client device id whose token it
// carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::pairing {

// The exact scheme word and blank that must open the header value.
inline constexpr std::string_view kBearerScheme = "Bearer ";

// The client id of the token in `authorization` ("Bearer <token>", the token
// trimmed of Unicode white space), or nothing. On a hit the device's
// last_seen_at becomes now (when a record exists) and its presence instant is
// set, both in memory only. The caller holds the receiver lock.
std::optional<std::string> authenticate_bearer_token(state::NativeReceiverState& state,
                                                     std::optional<std::string_view> authorization);

}  // namespace corvanta::native_receiver::pairing
