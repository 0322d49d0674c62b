// Drawing the six-digit pairing code.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvanta::native_receiver::pairing {

// A uniformly drawn code of six decimal digits with leading zeros that differs
// from `current`, or "system secure random source is unavailable".
[[nodiscard]] std::expected<std::string, std::string> generate_pairing_code(
    std::string_view current);

}  // namespace corvanta::native_receiver::pairing
