// Which hosts may carry a receiver address: local names and loopback, private,
// link-local and unique-local addresses.
#pragma once

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::commands {

// Trims blanks, lowercases ASCII letters and judges the host by its text alone, without a DNS
// lookup. A missing or empty host gives false, as does a name outside the local suffixes that does
// not parse as an address.
inline bool is_local_receiver_host(std::optional<std::string_view> host) {
  if (!host) return false;
  std::string_view text = *host;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string name;
  for (char c : text) {
    // A URL writes an IPv6 host as [::1], but inet_pton accepts it only without the brackets.
    if (c == '[' || c == ']') continue;
    name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (name == "localhost" || name.ends_with(".localhost") || name.ends_with(".local")) return true;
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET, name.c_str(), bytes.data()) == 1) {
    const std::uint8_t a = bytes[0], b = bytes[1];
    return a == 127 || a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
           (a == 169 && b == 254);
  }
  if (::inet_pton(AF_INET6, name.c_str(), bytes.data()) == 1) {
    const std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The masks keep just the prefix bits: for fd00::1, 0xfd & 0xfe is 0xfc; for febf::1, 0xbf &
    // 0xc0 is 0x80.
    return bytes == loopback || (bytes[0] & 0xfe) == 0xfc || (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80);
  }
  return false;
}

}  // namespace corvanta::commands
