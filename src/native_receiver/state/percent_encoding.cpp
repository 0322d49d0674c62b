/*
 * Turns text into percent-encoded form one byte at a time, so a multi-byte UTF-8 character becomes
 * several escapes.
 */
#include "native_receiver/state/percent_encoding.h"

#include <cstdint>

namespace corvanta::native_receiver::state {
namespace {

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_unreserved(c)) {
      out += c;
      continue;
    }
    // Made unsigned first, because a negative char would shift to a negative table index. 0xC3
    // gives 12 and 3, so "C3".
    auto b = static_cast<std::uint8_t>(c);
    out += '%';
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

}  // namespace corvanta::native_receiver::state
