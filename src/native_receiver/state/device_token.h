// Device tokens: handed out once to a paired phone or the Desktop session and
// kept only as their SHA-256.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvanta::native_receiver::state {

// kDeviceTokenPrefix followed by 32 secure random bytes in unpadded base64url,
// or "system secure random source is unavailable".
[[nodiscard]] std::expected<std::string, std::string> generate_device_token();

// The SHA-256 of the token's bytes, prefix included, as 64 lower-case hex digits.
std::string hash_device_token(std::string_view token);

}  // namespace corvanta::native_receiver::state
