// The address forms of log redaction: an IP or socket address keeps its loopback
// form, an IPv4 address keeps its first three octets (and its port), an IPv6
// address becomes "[ipv6-redacted]" (with its port).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvanta::diagnostics {

// The redacted form of `text` when it parses, as it stands, as a socket address
// ("a.b.c.d:port" or "[ipv6]:port") or an IP address (dotted-decimal IPv4 with
// four octets, or textual IPv6); nothing otherwise.
std::optional<std::string> redact_ip_address(std::string_view text);

// The value rule of the address keys: redact_ip_address, else "[address-redacted]".
std::string redact_address_value(std::string_view value);

}  // namespace corvanta::diagnostics
