// Bytes written as lower-case hexadecimal text, two digits per byte, high nibble first.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace corvanta::native_receiver::state {

std::string lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace corvanta::native_receiver::state
