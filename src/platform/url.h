// The part of the WHATWG URL Standard that the receiver and the desktop client
// use: absolute URLs and request targets against a base for the special schemes
// (http, https, ws, wss, ftp), simple non-special URLs, hosts with IPv4 (all the
// standard's number forms) and IPv6 literals, ports, dot segments (also written
// %2e), backslashes read as slashes in special URLs, percent-encoding sets, and
// application/x-www-form-urlencoded parsing. Not covered: "file" URLs and
// internationalised domain names (a host with non-ASCII letters does not parse).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta::platform {

using Ipv6Address = std::array<std::uint16_t, 8>;

struct Url {
  std::string scheme;  // lower-case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: domain lower-case, IPv4 dotted, IPv6 in brackets
  std::optional<std::uint16_t> port;  // absent when not given or the scheme's default
  std::vector<std::string> path;      // segments, percent-encoded; unused for an opaque path
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool is_special() const;
  // The path as text: "/" and the segments joined by "/", or the opaque path.
  std::string pathname() const;
  // The whole URL written out (the standard's href).
  std::string serialize() const;
  // Sets the port as the standard's port setter does; false when the URL cannot
  // carry a port (no host, or an empty one).
  bool set_port(std::uint16_t port);
};

// The default port of a special scheme (80 for http, 443 for https, ...).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses `input` as a URL, relative to `base` when one is given; nothing on failure.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The standard's IPv4 parser: one to four parts, each decimal, octal (leading 0)
// or hexadecimal (leading 0x), the last filling the remaining bytes.
std::optional<std::uint32_t> parse_ipv4_address(std::string_view text);
// Strict dotted decimal: four numbers 0 to 255 without leading zeros.
std::optional<std::uint32_t> parse_ipv4_dotted(std::string_view text);
// The IPv6 text form without brackets and without a zone, embedded IPv4 allowed.
std::optional<Ipv6Address> parse_ipv6_address(std::string_view text);
std::string serialize_ipv4(std::uint32_t address);
// The standard's compressed form (longest run of zero pieces as "::"), no brackets.
std::string serialize_ipv6(const Ipv6Address& address);

// Decodes every "%" followed by two hexadecimal digits; other bytes stay.
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded: "&" between pairs, "=" between name and
// value, "+" for a blank, percent-escapes decoded; empty pieces skipped.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

}  // namespace corvanta::platform
