// The check that turns a receiver address typed or passed by the web interface
// into one that the desktop client may request, with the parts the client builds
// its request URLs from.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvanta::native_receiver::api {

inline constexpr std::string_view kReceiverUrlInvalid = "receiver URL is invalid";
inline constexpr std::string_view kReceiverUrlScheme = "receiver URL must start with http:// or https://";
inline constexpr std::string_view kReceiverUrlHost =
    "receiver URL must use localhost, a private LAN IP address, or a .local host";

struct ValidatedReceiverUrl {
  std::string text;    // the trimmed text without trailing "/", letter case as typed
  std::string scheme;  // "http" or "https"
  std::string host;    // serialised host (domain lower-case, IPv4 dotted, IPv6 in brackets)
  std::uint16_t port;  // explicit or the scheme's default
  std::string path;    // serialised path ("/" or longer)
};

// Trims Unicode white space and every trailing "/", then requires an absolute
// URL, then the scheme http or https, then a local host (is_local_receiver_host),
// each with its own text, in that order. A base that also carries user
// information, a query, a fragment or any "\" is refused as invalid: those are
// the places where an HTTP client and the URL standard read a text apart.
[[nodiscard]] std::expected<ValidatedReceiverUrl, std::string> validate_receiver_url(std::string_view url);

// The parts written out as "scheme://host:port" followed by the path without
// its trailing "/" and then `route` (which starts with "/").
[[nodiscard]] std::string receiver_request_url(const ValidatedReceiverUrl& base, std::string_view route);

}  // namespace corvanta::native_receiver::api
