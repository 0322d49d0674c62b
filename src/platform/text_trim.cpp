/*
 * Trims Unicode white space from UTF-8 text by decoding one sequence at a time, forwards from the
 * start and backwards from the end. The results are views into the caller's text, so they last no
 * longer than it does. A malformed or cut-off sequence counts as not white space and stops the
 * trimming.
 */
#include "platform/text_trim.h"

#include <cstdint>

namespace corvanta::platform {

// pos must be below text.size(), as the first byte is read without a check.
std::size_t unicode_white_space_at(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(pos);
  if (lead < 0x80) return is_unicode_white_space(lead) ? 1 : 0;
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || pos + length > text.size()) return 0;
  // The shift masks off the lead byte's length bits. For U+3000, the bytes E3 80 80 give 3, then
  // 0xC0, then 0x3000.
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  return is_unicode_white_space(cp) ? length : 0;
}

namespace {

// Start of the UTF-8 sequence that ends just before `end`.
std::size_t sequence_start_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return start;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = sequence_start_before(text, end);
    // The lengths must match, so a space followed by a stray continuation byte is kept.
    if (unicode_white_space_at(text, start) != end - start) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = unicode_white_space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  return trim_unicode_end(text.substr(begin));
}

}  // namespace corvanta::platform
