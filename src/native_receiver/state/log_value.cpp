#include "native_receiver/state/log_value.h"

#include <cstddef>
#include <cstdint>

#include <fmt/format.h>

namespace corvanta::native_receiver::state {
namespace {

// How many bytes from `i` on form a code point that some reader takes for a
// line break or a control: a C1 control (C2 80..C2 9F) or U+2028/U+2029
// (E2 80 A8, E2 80 A9). Zero for anything else.
std::size_t escaped_sequence_length(std::string_view value, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(value[k]); };
  if (byte(i) == 0xC2 && i + 1 < value.size() && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) {
    return 2;
  }
  if (byte(i) == 0xE2 && i + 2 < value.size() && byte(i + 1) == 0x80 &&
      (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) {
    return 3;
  }
  return 0;
}

void append_hex_escape(std::string& out, std::uint8_t byte) {
  out += fmt::format("\\x{:02X}", byte);
}

}  // namespace

std::string log_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    const auto byte = static_cast<std::uint8_t>(value[i]);
    if (const std::size_t run = escaped_sequence_length(value, i); run > 0) {
      for (std::size_t k = 0; k < run; ++k) {
        append_hex_escape(out, static_cast<std::uint8_t>(value[i + k]));
      }
      i += run;
      continue;
    }
    switch (byte) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          append_hex_escape(out, byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++i;
  }
  return out;
}

}  // namespace corvanta::native_receiver::state
