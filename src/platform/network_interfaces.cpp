/*
 * Lists the IPv4 addresses of the machine's interfaces, adds facts from sysfs to each, and picks
 * the first that qualifies. find_active_lan_interface gathers the entries and applies the flag
 * checks; choose_lan_interface applies the rest to plain data. An interface with several addresses
 * yields one entry per address, so a wanted address can match any of them.
 */
#include "platform/network_interfaces.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

namespace corvanta::platform {
namespace {

std::optional<std::string> read_sysfs_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// Facts from /sys/class/net/IF/: operstate, type, wireless/ and device.
InterfaceAddressFacts interface_facts(const char* name, const Ipv4Address& address) {
  const std::filesystem::path dir = std::filesystem::path("/sys/class/net") / name;
  InterfaceAddressFacts facts;
  facts.address = address;
  facts.row.alias = name;
  facts.row.interface_index = ::if_nametoindex(name);
  // A missing or unreadable file gives nullopt, which equals no string, so the interface counts as
  // down.
  facts.up = read_sysfs_line(dir / "operstate") == "up";
  std::error_code ec;
  facts.hardware = std::filesystem::exists(dir / "device", ec);
  if (read_sysfs_line(dir / "type") == std::to_string(ARPHRD_ETHER)) {
    const bool wireless = std::filesystem::exists(dir / "wireless", ec) ||
                          std::filesystem::exists(dir / "phy80211", ec);
    facts.kind = wireless ? LanInterfaceKind::Wifi : LanInterfaceKind::Ethernet;
  }
  // The driver reports megabits per second, or -1 / an error without a link speed.
  if (auto speed = read_sysfs_line(dir / "speed")) {
    // Text that is no number, or one out of range, makes stoll throw, and the speed then stays
    // empty. A line of 1000 becomes 1,000,000,000 bits per second.
    try {
      long long mbps = std::stoll(*speed);
      if (mbps > 0) facts.row.link_speed_bits_per_second = static_cast<std::uint64_t>(mbps) * 1'000'000;
    } catch (const std::exception&) {
    }
  }
  return facts;
}

}  // namespace

bool is_private_ipv4(const Ipv4Address& a) {
  return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

std::optional<LanInterface> choose_lan_interface(std::span<const InterfaceAddressFacts> facts,
                                                 std::optional<Ipv4Address> wanted) {
  for (const InterfaceAddressFacts& f : facts) {
    // Index 0 is how if_nametoindex reports failure, for instance when the interface vanished
    // after the list was read.
    if (!f.up || !f.hardware || !f.kind || f.row.interface_index == 0) continue;
    if (!is_private_ipv4(f.address)) continue;
    if (wanted && *wanted != f.address) continue;
    LanInterface found{f.address, f.row};
    // Until here row.kind holds its Ethernet default, because interface_facts sets only the kind
    // beside the row.
    found.row.kind = *f.kind;
    return found;
  }
  return std::nullopt;
}

std::optional<LanInterface> find_active_lan_interface(std::optional<Ipv4Address> wanted) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  // The entries and their names point into this list, so it must live until the loop has copied
  // what it needs.
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);

  std::vector<InterfaceAddressFacts> facts;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    sockaddr_in in{};
    std::memcpy(&in, entry->ifa_addr, sizeof in);
    Ipv4Address address{};
    std::memcpy(address.data(), &in.sin_addr.s_addr, address.size());
    facts.push_back(interface_facts(entry->ifa_name, address));
  }
  return choose_lan_interface(facts, wanted);
}

}  // namespace corvanta::platform
