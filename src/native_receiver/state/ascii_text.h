// ASCII-only character classes and case mapping; every other byte is left as it is.
#pragma once

#include <string>
#include <string_view>

namespace corvanta::native_receiver::state {

// Plain range comparisons do not depend on the locale and, unlike the <cctype> functions, accept
// negative char values.
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 'G' is 71, and 71 - 65 + 97 = 103 is 'g'.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Works on a copy of the same length; the bytes of non-ASCII UTF-8 characters pass through
// unchanged.
inline std::string ascii_lowercase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered;
}

}  // namespace corvanta::native_receiver::state
