// The IPv4 address, as dotted text, that a phone on the home network should use
// to reach this computer: the host of every receiver URL the desktop starts.
// Asks the system afresh on every call; safe on any thread at the same time.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/network_interfaces.h"

namespace corvanta::platform {

inline constexpr std::string_view kLocalNetworkAddressUnavailable =
    "unable to detect this computer's local network address";

// The system's route-chosen source address towards a public IPv4 address (a UDP
// socket bound to 0.0.0.0:0 and connected, which sends nothing); nothing when the
// socket fails, reads no IPv4 address, or the connect failed (0.0.0.0).
std::optional<Ipv4Address> route_source_address();

// The choice alone, given the route address and an interface lookup: a private
// route address on a physical interface stands; one that only a virtual interface
// holds gives way to the first physical interface's; a missing or non-private one
// leaves the choice to the interfaces; else kLocalNetworkAddressUnavailable.
using LanInterfaceLookup = std::function<std::optional<LanInterface>(std::optional<Ipv4Address>)>;
[[nodiscard]] std::expected<std::string, std::string> choose_local_network_address(
    std::optional<Ipv4Address> route_address, const LanInterfaceLookup& find_interface);

// choose_local_network_address over route_source_address and find_active_lan_interface.
[[nodiscard]] std::expected<std::string, std::string> detect_local_network_address();

// How callers take the address, so that tests can start receivers on "127.0.0.1".
using LocalAddressSource = std::function<std::expected<std::string, std::string>()>;
LocalAddressSource system_local_address_source();

std::string format_ipv4(const Ipv4Address& address);

}  // namespace corvanta::platform
