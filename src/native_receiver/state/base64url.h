// Unpadded base64url (RFC 4648 section 5) in its one exact spelling: tokens,
// proofs and library cursors travel in it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvanta::native_receiver::state {

// The bytes in the URL- and filename-safe alphabet, without "=" padding.
std::string encode_base64url(std::span<const std::uint8_t> bytes);
std::string encode_base64url(std::string_view bytes);

// The bytes of a text that encode_base64url could have produced: none for a
// character outside the alphabet ("=" included), a length that leaves one
// character in the last group of four, or a last character whose unused low
// bits are not zero.
std::optional<std::string> decode_base64url(std::string_view text);

}  // namespace corvanta::native_receiver::state
