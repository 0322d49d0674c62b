// Choosing the receiver's TLS port: the preferred port first, then the rest of the
// receiver port range in ascending order.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/env.h"

namespace corvanta::native_receiver::runtime {

// Both ends included; a first port above the last is an empty range.
struct PortRange {
  std::uint16_t first = 8765;
  std::uint16_t last = 8795;
};

// The preferred port (tried even when outside the range), then every port of the
// range but the preferred one.
[[nodiscard]] std::vector<std::uint16_t> receiver_port_candidates(std::uint16_t preferred, PortRange range);

struct BoundPort {
  platform::UniqueFd socket;
  std::uint16_t port = 0;
};

// Binds 0.0.0.0 on the first candidate that is not in use. Errors: "unable to bind
// native receiver port {}: {}", "no receiver port is available (preferred port {}
// is already in use)".
[[nodiscard]] std::expected<BoundPort, std::string> bind_receiver_port(std::uint16_t preferred,
                                                                      PortRange range);

}  // namespace corvanta::native_receiver::runtime
