// The active physical Ethernet or Wi-Fi interface that carries a private IPv4
// address. Asks the system afresh on every call; keeps no state and may run on any
// thread at the same time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace corvanta::platform {

using Ipv4Address = std::array<std::uint8_t, 4>;  // network byte order

enum class LanInterfaceKind {
  Ethernet,  // interface type 6
  Wifi,      // interface type 71 (IEEE 802.11)
};

// The system's record of one network interface, as far as callers read it.
struct LanInterfaceRow {
  unsigned interface_index = 0;
  LanInterfaceKind kind = LanInterfaceKind::Ethernet;
  std::string alias;  // the interface's name, such as "wlan0"
  std::optional<std::uint64_t> link_speed_bits_per_second;  // none when the driver reports none
};

struct LanInterface {
  Ipv4Address address{};
  LanInterfaceRow row;
};

// 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16; link-local, loopback, carrier-grade
// NAT and public addresses are not private.
bool is_private_ipv4(const Ipv4Address& address);

// The first interface that is up, of the Ethernet or Wi-Fi kind, backed by a device
// (virtual, bridge and tunnel interfaces drop out), and that carries a private
// unicast IPv4 address (exactly `wanted`, when given). Nothing when none qualifies
// or the interface list cannot be read.
std::optional<LanInterface> find_active_lan_interface(std::optional<Ipv4Address> wanted);

// What the system reports of one IPv4 address of one interface, in list order.
struct InterfaceAddressFacts {
  Ipv4Address address{};
  bool up = false;
  bool hardware = false;
  std::optional<LanInterfaceKind> kind;  // none for other link types
  LanInterfaceRow row;
};

// The choice among interfaces, apart from the system calls that gather them.
std::optional<LanInterface> choose_lan_interface(std::span<const InterfaceAddressFacts> facts,
                                                 std::optional<Ipv4Address> wanted);

}  // namespace corvanta::platform
