/*
 * Shortens IP and socket addresses for logs while leaving loopback ones readable. Text is split at
 * its last colon and tried as host and port, then parsed whole as a bare address. Parsing yields
 * raw bytes, from which the redacted form is built.
 */
#include "diagnostics/address_redaction.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <fmt/format.h>

namespace corvanta::diagnostics {
namespace {

// Longer than any textual address; a longer text is no address.
constexpr std::size_t kMaxAddressText = 64;

// An IPv4 address fills only the first four bytes; `v4` says how to read them.
struct ParsedIp {
  bool v4 = false;
  std::array<std::uint8_t, 16> bytes{};
};

// inet_pton reads only the strict forms: "1" or "010.0.0.1" are no IPv4 address.
std::optional<ParsedIp> parse_ip(std::string_view text) {
  // The limit leaves room for the terminator that inet_pton needs and a string_view does not
  // promise.
  if (text.empty() || text.size() >= kMaxAddressText) return std::nullopt;
  char buffer[kMaxAddressText];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  ParsedIp ip;
  if (::inet_pton(AF_INET, buffer, ip.bytes.data()) == 1) {
    ip.v4 = true;
    return ip;
  }
  if (::inet_pton(AF_INET6, buffer, ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

// Five digits reach at most 99999, so the sum cannot overflow before the range check. Leading
// zeros pass: "00080" is 80.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

bool is_ipv6_loopback(const ParsedIp& ip) {
  static constexpr std::array<std::uint8_t, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                             0, 0, 0, 0, 0, 0, 0, 1};
  return ip.bytes == kLoopback;
}

// The redacted address, or nothing when it stays as written (the loopback forms).
std::optional<std::string> redacted_ip(const ParsedIp& ip) {
  if (ip.v4) {
    if (ip.bytes[0] == 127) return std::nullopt;
    return fmt::format("{}.{}.{}.xx", ip.bytes[0], ip.bytes[1], ip.bytes[2]);
  }
  if (is_ipv6_loopback(ip)) return std::nullopt;
  return std::string("[ipv6-redacted]");
}

}  // namespace

std::optional<std::string> redact_ip_address(std::string_view text) {
  // Socket address first: "a.b.c.d:port" or "[ipv6]:port".
  if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    // A bare IPv6 address can look like this too: "2001:db8::1" splits into host "2001:db8:" and
    // port 1. That host is not IPv4 and has no brackets, so the whole text is parsed below.
    if (auto port = parse_port(text.substr(colon + 1))) {
      std::string_view host = text.substr(0, colon);
      std::optional<ParsedIp> ip;
      if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        ip = parse_ip(host.substr(1, host.size() - 2));
        if (ip && ip->v4) ip.reset();
      } else if (auto v4 = parse_ip(host); v4 && v4->v4) {
        ip = v4;
      }
      if (ip) {
        auto redacted = redacted_ip(*ip);
        if (!redacted) return std::string(text);
        return fmt::format("{}:{}", *redacted, *port);
      }
    }
  }
  auto ip = parse_ip(text);
  if (!ip) return std::nullopt;
  // Here an empty result means loopback, kept as written, unlike the empty result of parse_ip
  // above, which means no address.
  return redacted_ip(*ip).value_or(std::string(text));
}

std::string redact_address_value(std::string_view value) {
  return redact_ip_address(value).value_or("[address-redacted]");
}

}  // namespace corvanta::diagnostics
