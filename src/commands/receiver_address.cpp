/*
 * Decides from the text alone whether a host is local: a local name, or a loopback, private or
 * link-local address. Names are tried first, then IPv4, then IPv6. Nothing is looked up, so any
 * other host name counts as not local.
 */
#include "commands/receiver_address.h"

#include <string>

#include "native_receiver/runtime/http_text.h"
#include "native_receiver/runtime/url.h"
#include "native_receiver/state/text_trim.h"

namespace corvanta::commands {
namespace {

namespace runtime = native_receiver::runtime;

bool is_local_ipv4(std::uint32_t address) {
  const auto a = address >> 24;
  const auto b = (address >> 16) & 0xFF;
  return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 192 && b == 168) ||
         (a == 172 && b >= 16 && b <= 31);
}

// The masks keep only the prefix bits: fd12 becomes fc00 and febf becomes fe80, so both match.
bool is_local_ipv6(const runtime::Ipv6Address& address) {
  const runtime::Ipv6Address loopback{0, 0, 0, 0, 0, 0, 0, 1};
  return address == loopback || (address[0] & 0xFE00) == 0xFC00 || (address[0] & 0xFFC0) == 0xFE80;
}

}  // namespace

bool is_local_receiver_host(std::optional<std::string_view> host) {
  if (!host) return false;
  // Blanks and then brackets are removed, so "[::1]" reaches the parsers as "::1".
  std::string_view text = native_receiver::state::trim_unicode(*host);
  while (!text.empty() && (text.front() == '[' || text.front() == ']')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '[' || text.back() == ']')) text.remove_suffix(1);
  const std::string name = runtime::ascii_lower(text);
  if (name == "localhost" || name.ends_with(".localhost") || name.ends_with(".local")) return true;
  if (const auto v4 = runtime::parse_ipv4_dotted(name)) return is_local_ipv4(*v4);
  if (const auto v6 = runtime::parse_ipv6_address(name)) return is_local_ipv6(*v6);
  return false;
}

}  // namespace corvanta::commands
