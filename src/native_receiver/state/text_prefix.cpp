/*
 * Walks the text from the front, one character at a time, and returns a view into the caller's own
 * bytes, so the result is valid only as long as that text is.
 */
#include "native_receiver/state/text_prefix.h"

#include <cstdint>

namespace corvanta::native_receiver::state {
namespace {

// Byte length of the well-formed UTF-8 sequence at `pos`, or 1 for a stray byte.
std::size_t character_length_at(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(pos);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A sequence that the end of the text cuts short is counted byte by byte, so the summed lengths
  // never pass text.size().
  if (length == 1 || pos + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 1;
  }
  return length;
}

}  // namespace

std::string_view leading_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
    end += character_length_at(text, end);
  }
  return text.substr(0, end);
}

}  // namespace corvanta::native_receiver::state
