/*
 * Finds the address in two steps: route_source_address has the kernel pick a source address, and
 * choose_local_network_address checks it against the interfaces before using it.
 * detect_local_network_address joins the two with the real system calls, while the choice itself
 * reaches the system only through the lookup it is given. Nothing is kept between calls, and the
 * socket lives for one call.
 */
#include "platform/local_network_address.h"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "platform/env.h"

namespace corvanta::platform {
namespace {

// Any public address reached by the default route serves; no packet is sent.
constexpr Ipv4Address kRouteProbeAddress{1, 1, 1, 1};
constexpr std::uint16_t kRouteProbePort = 80;

}  // namespace

std::string format_ipv4(const Ipv4Address& a) { return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]); }

std::optional<Ipv4Address> route_source_address() {
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  // Port 0 lets the kernel pick a free port, and the wildcard address leaves the local address
  // open until connect sets it from the route.
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(kRouteProbePort);
  // The array already holds network byte order, so the bytes are copied as they are.
  std::memcpy(&target.sin_addr.s_addr, kRouteProbeAddress.data(), 4);
  // A failed connect leaves the local address 0.0.0.0, which is not private.
  (void)::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  if (local.ss_family != AF_INET) return std::nullopt;
  Ipv4Address address{};
  std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr.s_addr, 4);
  return address;
}

std::expected<std::string, std::string> choose_local_network_address(std::optional<Ipv4Address> route_address,
                                                                     const LanInterfaceLookup& find_interface) {
  if (route_address && is_private_ipv4(*route_address)) {
    if (find_interface(*route_address)) return format_ipv4(*route_address);
    if (auto physical = find_interface(std::nullopt)) return format_ipv4(physical->address);
    return format_ipv4(*route_address);
  }
  if (auto physical = find_interface(std::nullopt)) return format_ipv4(physical->address);
  return std::unexpected(std::string(kLocalNetworkAddressUnavailable));
}

std::expected<std::string, std::string> detect_local_network_address() {
  return choose_local_network_address(route_source_address(), find_active_lan_interface);
}

LocalAddressSource system_local_address_source() { return detect_local_network_address; }

}  // namespace corvanta::platform
