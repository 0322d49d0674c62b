// A backup space that a phone asks a receiver to create while the receiver shows
// a pairing invitation: an empty folder beside the receiver's own, recorded in
// the desktop settings. No receiver is started for it here.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::desktop {

inline constexpr std::size_t kPhoneSpaceNameLimit = 80;

// True for a trimmed name of 1 to 80 scalar values without "/", "\", control
// characters (C0, DEL, C1), U+2028 or U+2029, and other than "." and "..".
bool is_valid_phone_space_name(std::string_view trimmed);

// The route's handler: the pairing code against the receiver's own (wrong codes
// count with the pair request's and lock pairing from the 12th), the name, then,
// under the settings write lock, the folder and the settings entry. On success
// {"name","path","space_id","status":"created"}.
// Requires: the receiver lock is held (the router's); the settings write lock is not.
[[nodiscard]] std::expected<nlohmann::json, native_receiver::api::ApiError> handle_ios_create_backup_space(
    native_receiver::state::NativeReceiverState& receiver, const nlohmann::json& body);

}  // namespace corvanta::desktop
