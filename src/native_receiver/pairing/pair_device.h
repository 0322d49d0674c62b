// POST /api/v1/pair: a phone presents the pairing code that the desktop shows
// and receives its device token. Guards against guessing (a lock, per-source
// and total failure counts), answers an identical retry within 60 seconds with
// the same reply, binds one phone per backup space, and stores the change all
// or nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "native_receiver/state/native_device.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::pairing {

// Wrong codes that one source may present per code; the next request from it is
// refused even with the right code.
inline constexpr std::uint8_t kPairingSourceFailureLimit = 5;
inline constexpr std::string_view kDefaultPhoneName = "Corvanta iPhone";

// The rate-limit key of a connection's remote address text ("1.2.3.4:5",
// "[::1]:5"): the IP address without the port; any other text trimmed, or
// "unknown" when blank.
std::string pairing_source(std::string_view remote_address);

// True when `devices` holds a key other than `client_device_id`, "desktop-ui"
// and the ids in `replaceable`.
bool has_other_bound_device(const std::map<std::string, state::NativeDevice>& devices,
                            std::string_view client_device_id,
                            const std::vector<std::string>& replaceable);

// Appends the trimmed name unless it is blank or already listed.
void push_unique_name(std::vector<std::string>& names, std::string_view name);

// The reply object (sent with 200) or the refusal.
// Requires: the receiver lock is held for the whole call.
[[nodiscard]] std::expected<nlohmann::json, api::ApiError> pair_device(
    state::NativeReceiverState& receiver, const nlohmann::json& body,
    std::string_view remote_address);

}  // namespace corvanta::native_receiver::pairing
