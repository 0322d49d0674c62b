/*
 * Lists the ports to try and binds a listener to the first one that is free, handing back the open
 * socket with its port number.
 */
#include "native_receiver/runtime/receiver_ports.h"

#include <fmt/format.h>

#include "native_receiver/runtime/listeners.h"

namespace corvanta::native_receiver::runtime {

std::vector<std::uint16_t> receiver_port_candidates(std::uint16_t preferred, PortRange range) {
  std::vector<std::uint16_t> candidates{preferred};
  // The counter is wider than a port: with last at 65535 a 16-bit one would wrap to 0 and the loop
  // would never end.
  for (std::uint32_t port = range.first; port <= range.last; ++port) {
    if (port != preferred) candidates.push_back(static_cast<std::uint16_t>(port));
  }
  return candidates;
}

std::expected<BoundPort, std::string> bind_receiver_port(std::uint16_t preferred, PortRange range) {
  for (std::uint16_t port : receiver_port_candidates(preferred, range)) {
    auto bound = bind_tcp_listener(platform::Ipv4Address{0, 0, 0, 0}, port);
    if (bound) return BoundPort{std::move(*bound), port};
    // Only a port in use leads on to the next candidate; another error ends the search.
    if (bound.error().kind == platform::IoErrorKind::AddrInUse) continue;
    return std::unexpected(fmt::format("unable to bind native receiver port {}: {}", port, bound.error().message));
  }
  return std::unexpected(
      fmt::format("no receiver port is available (preferred port {} is already in use)", preferred));
}

}  // namespace corvanta::native_receiver::runtime
