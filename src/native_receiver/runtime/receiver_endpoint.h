// The parts of a parsed receiver URL that the TLS endpoint check and the DNS-SD
// announcement look at. Callers fill it from the URL parser; keeping the checks on
// these parts leaves them independent of how the URL was parsed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/url.h"

namespace corvanta::native_receiver::runtime {

struct ReceiverUrlParts {
  std::string scheme;                 // lower case, without ":"
  bool has_credentials = false;       // a user name or a password is present
  std::optional<std::string> host;    // serialized host; an IPv6 literal keeps its brackets
  std::optional<std::uint16_t> port;  // explicit port; none for the scheme's default port
  std::string path;                   // serialized path, "/" for an empty one
  bool has_query = false;
  bool has_fragment = false;
};

// The parts of a URL from the URL parser.
[[nodiscard]] ReceiverUrlParts receiver_url_parts(const platform::Url& url);

// The host the certificate may name: the URL must be "https", its effective port
// (443 without an explicit one) must be the listener's, and its host must be a
// local receiver host. Returns the host without "[" and "]".
[[nodiscard]] std::expected<std::string, std::string> check_receiver_endpoint(
    const ReceiverUrlParts& url, std::uint16_t listener_port);

}  // namespace corvanta::native_receiver::runtime
