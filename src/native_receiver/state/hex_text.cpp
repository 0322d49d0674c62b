/*
 * Looks up each nibble in a digit table, so 0x0A becomes "0a" and its leading zero is kept.
 */
#include "native_receiver/state/hex_text.h"

namespace corvanta::native_receiver::state {

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

}  // namespace corvanta::native_receiver::state
