/*
 * Judges a host by its text: the cleaned, lower-cased text is tried as a local name, then as IPv4,
 * then as IPv6, and anything else is not local.
 */
#include "native_receiver/api/receiver_address.h"

#include <string>

#include "platform/http_text.h"
#include "platform/text_trim.h"
#include "platform/url.h"

namespace corvanta::native_receiver::api {
namespace {

bool is_local_ipv4(std::uint32_t address) {
  const auto a = address >> 24;
  const auto b = (address >> 16) & 0xFF;
  return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 192 && b == 168) ||
         (a == 172 && b >= 16 && b <= 31);
}

bool is_local_ipv6(const platform::Ipv6Address& address) {
  const platform::Ipv6Address loopback{0, 0, 0, 0, 0, 0, 0, 1};
  // The masks keep the top 7 and 10 bits of the first group (fc00::/7 and fe80::/10): fd12 masks
  // to fc00, febf to fe80.
  return address == loopback || (address[0] & 0xFE00) == 0xFC00 || (address[0] & 0xFFC0) == 0xFE80;
}

}  // namespace

bool is_local_receiver_host(std::optional<std::string_view> host) {
  if (!host) return false;
  std::string_view text = platform::trim_unicode(*host);
  while (!text.empty() && (text.front() == '[' || text.front() == ']')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '[' || text.back() == ']')) text.remove_suffix(1);
  const std::string name = platform::ascii_lower(text);
  // The leading dot in the suffixes keeps a name such as "notlocalhost" from matching.
  if (name == "localhost" || name.ends_with(".localhost") || name.ends_with(".local")) return true;
  if (const auto v4 = platform::parse_ipv4_dotted(name)) return is_local_ipv4(*v4);
  if (const auto v6 = platform::parse_ipv6_address(name)) return is_local_ipv6(*v6);
  return false;
}

}  // namespace corvanta::native_receiver::api
