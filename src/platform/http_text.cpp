/*
 * Locale-independent helpers that treat text as bytes: case folding touches only A to Z, and the
 * number and UTF-8 checks reject bad input without throwing.
 */
#include "platform/http_text.h"

#include <algorithm>

namespace corvanta::platform {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than either base, so the `d >= base` test rejects every non-digit.
  return 99;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_plus(std::string_view text, int base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Also rejects a lone "+"; in "++1" the second sign fails as a digit.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto b = static_cast<std::uint64_t>(base);
  for (char c : text) {
    const int d = digit_value(c);
    if (d >= base) return std::nullopt;
    // Tests before multiplying, as unsigned overflow would wrap silently. In base 10, after
    // 1844674407370955161 a 5 still fits (UINT64_MAX), while a 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(d)) / b) return std::nullopt;
    value = value * b + static_cast<std::uint64_t>(d);
  }
  return value;
}

std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // The lead byte counts too: a two-byte sequence needs 2 bytes left, so 1 left fails before
    // p[1] is read.
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    for (std::size_t i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // `min` refuses overlong forms: C0 AF decodes to 0x2F, below 0x80. Surrogates and values past
    // 0x10FFFF are refused as well.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

}  // namespace corvanta::platform
