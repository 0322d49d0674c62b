/*
 * Checks how one local IPv4 address is picked from the address the system would route from and the
 * machine's interfaces. Each table row gives both as plain data, and lookup_over turns its
 * interface list into a callback backed by the real choose_lan_interface, so both choices are
 * tested together without a network. A last test runs the real detection and accepts either
 * outcome.
 */
#include "platform/local_network_address.h"

#include <vector>

#include <gtest/gtest.h>

namespace corvanta::platform {
namespace {

struct Iface {
  Ipv4Address address;
  // Rows leave this out for a physical interface; false marks a virtual one.
  bool hardware = true;
};

// The real choice among interfaces over a list of facts, as the system lookup does it.
LanInterfaceLookup lookup_over(const std::vector<Iface>& interfaces) {
  std::vector<InterfaceAddressFacts> facts;
  unsigned index = 1;
  for (const Iface& i : interfaces) {
    InterfaceAddressFacts f;
    f.address = i.address;
    f.up = true;
    f.hardware = i.hardware;
    f.kind = LanInterfaceKind::Ethernet;
    f.row.interface_index = index++;
    facts.push_back(f);
  }
  // The closure owns a copy of the facts, so it stays valid after this function returns; a
  // reference would dangle.
  return [facts](std::optional<Ipv4Address> wanted) { return choose_lan_interface(facts, wanted); };
}

TEST(LocalNetworkAddress, RouteAddressAndInterfacesDecide) {
  struct Case {
    const char* name;
    std::optional<Ipv4Address> route;
    std::vector<Iface> interfaces;
    std::string expected;  // empty: the failure text
  } cases[] = {
      {"route address on a physical interface", Ipv4Address{192, 168, 1, 20}, {{{192, 168, 1, 20}}}, "192.168.1.20"},
      {"virtual route address gives way to a physical one",
       Ipv4Address{10, 8, 0, 6},
       {{{10, 8, 0, 6}, false}, {{192, 168, 0, 14}}},
       "192.168.0.14"},
      {"virtual route address without a physical one stands", Ipv4Address{10, 8, 0, 6}, {{{10, 8, 0, 6}, false}},
       "10.8.0.6"},
      {"carrier-grade route address with no interface", Ipv4Address{100, 64, 3, 7}, {}, ""},
      {"carrier-grade route address, a physical interface decides", Ipv4Address{100, 64, 3, 7},
       {{{172, 16, 0, 1}}}, "172.16.0.1"},
      {"no network: 0.0.0.0 and no interface", Ipv4Address{0, 0, 0, 0}, {}, ""},
      {"no route at all, the interfaces decide", std::nullopt, {{{169, 254, 10, 10}}, {{192, 168, 1, 7}}},
       "192.168.1.7"},
      {"172.32.0.1 is not private", Ipv4Address{172, 32, 0, 1}, {{{172, 32, 0, 1}}}, ""},
  };
  for (const Case& c : cases) {
    auto result = choose_local_network_address(c.route, lookup_over(c.interfaces));
    if (c.expected.empty()) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), kLocalNetworkAddressUnavailable) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(*result, c.expected) << c.name;
    }
  }
}

// The system call path runs and closes its socket whatever the machine's network.
TEST(LocalNetworkAddress, SystemDetectionAnswersAnAddressOrTheText) {
  auto result = detect_local_network_address();
  // A machine without a usable network is a legitimate outcome, so success is not asserted.
  if (!result) {
    EXPECT_EQ(result.error(), kLocalNetworkAddressUnavailable);
  }
}

}  // namespace
}  // namespace corvanta::platform
