// Random identifiers and raw bytes from the system's secure random source
// (through platform::env(), so tests can fail it). There is no weaker fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::native_receiver::state {

inline constexpr std::string_view kSecureRandomUnavailable =
    "system secure random source is unavailable";

// `count` bytes from the secure random source, or kSecureRandomUnavailable.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> secure_random_bytes(
    std::size_t count);

// `prefix` + "-" + 32 lower-case hex digits spelling 16 random bytes in order
// ("upload-3f2c…"), or kSecureRandomUnavailable.
[[nodiscard]] std::expected<std::string, std::string> new_random_id(std::string_view prefix);

// 32 random bytes in unpadded base64url (43 characters, safe in a URL path): a
// per-run access token; or kSecureRandomUnavailable.
[[nodiscard]] std::expected<std::string, std::string> new_secret_token();

}  // namespace corvanta::native_receiver::state
