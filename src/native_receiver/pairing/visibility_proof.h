// The device visibility proof: a caller without a token shows that it is one of
// the paired phones by an HMAC-SHA256 of the receiver's identity keyed with its
// client device id, sent in the header "x-corvanta-device-discovery".
#pragma once

#include <string>
#include <string_view>

#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::pairing {

inline constexpr std::string_view kDeviceDiscoveryHeader = "x-corvanta-device-discovery";

// The proof that the phone `client_device_id` sends: unpadded base64url of
// HMAC-SHA256(client_device_id, label + receiver id + ":" + TLS fingerprint).
std::string device_visibility_proof(std::string_view client_device_id,
                                    std::string_view receiver_id,
                                    std::string_view tls_public_key_sha256);

// True when `header_value` is the proof of one of the paired phones (every
// device but the Desktop session). Compares in constant time; never fails.
// Requires: the receiver lock is held.
bool verify_device_visibility_proof(const state::NativeReceiverState& receiver,
                                    std::string_view header_value);

}  // namespace corvanta::native_receiver::pairing
