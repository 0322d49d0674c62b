// Rules for receiver addresses that the desktop client and the receiver share.
#pragma once

#include <optional>
#include <string_view>

namespace corvanta::native_receiver::api {

// True when the host may carry a receiver: "localhost" and names under it, names
// ending in ".local", and loopback, private and link-local IPv4 or loopback,
// unique-local and link-local IPv6 addresses. Blanks and surrounding brackets are
// ignored; no host is never local.
[[nodiscard]] bool is_local_receiver_host(std::optional<std::string_view> host);

}  // namespace corvanta::native_receiver::api
