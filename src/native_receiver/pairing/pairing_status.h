// GET /api/v1/pairing: which receiver answers and how to pair with it, in the
// view that the caller may see (desktop, owned, invitation, hidden), and the
// pairing link that the desktop shows as a QR code.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::pairing {

inline constexpr int kPairingProtocolVersion = 2;

// "corvanta://pair?v=2&base_url=..&tls_public_key_sha256=..[&code=..]&expires_at=..",
// every value percent-encoded; the code only when given and not blank.
std::string build_pairing_url(const state::NativeReceiverState& receiver,
                              std::optional<std::string_view> code,
                              std::string_view expires_at_text);

// The status object of one view. Rotates an expired code first and fails with
// the rotation's text when that fails.
// Requires: the receiver lock is held.
[[nodiscard]] std::expected<nlohmann::json, std::string> build_pairing_status(
    state::NativeReceiverState& receiver, bool include_code, bool include_owner_details,
    std::string_view mode);

// The view of a caller that is neither authenticated nor proved: "invitation"
// while the pairing invitation is open, else "hidden".
// Requires: the receiver lock is held.
[[nodiscard]] std::expected<nlohmann::json, std::string> build_unpaired_pairing_status(
    state::NativeReceiverState& receiver);

// The whole route after the router authenticated the caller: `client` is the
// authenticated client id, `authorization_sent` whether an Authorization header
// came at all, `proof` the value of x-corvanta-device-discovery.
// Requires: the receiver lock is held.
[[nodiscard]] std::expected<nlohmann::json, api::ApiError> pairing_status_for_request(
    state::NativeReceiverState& receiver, const std::optional<std::string>& client,
    bool authorization_sent, std::optional<std::string_view> proof);

}  // namespace corvanta::native_receiver::pairing
