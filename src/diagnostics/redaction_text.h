// Character classes shared by the redaction functions. ASCII only: every byte of a
// multi-byte UTF-8 character is outside each class, so byte-wise tests on UTF-8
// text give the same answer as tests on its scalar values.
#pragma once

#include <string_view>

namespace corvanta::diagnostics {

constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_word_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }
constexpr bool is_key_char(char c) { return is_word_char(c) || c == '_'; }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

constexpr bool ascii_istarts_with(std::string_view text, std::string_view lower_prefix) {
  return text.size() >= lower_prefix.size() && ascii_iequals(text.substr(0, lower_prefix.size()), lower_prefix);
}

// The text without the characters at both ends for which `keep` is false.
template <typename Keep>
constexpr std::string_view trim_to(std::string_view text, Keep keep) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && !keep(text[begin])) ++begin;
  while (end > begin && !keep(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace corvanta::diagnostics
