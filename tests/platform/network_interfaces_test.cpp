/*
 * Checks the rule that picks a LAN interface from a list of address facts, and the private range
 * test it relies on. The facts helper builds entries that qualify by default, so each call spells
 * out only what differs. The chooser is mostly run on such lists; the last test asks the real
 * machine, with addresses whose answer does not depend on it.
 */
#include "platform/network_interfaces.h"

#include <vector>

#include <gtest/gtest.h>

namespace corvanta::platform {
namespace {

InterfaceAddressFacts facts(Ipv4Address address, unsigned index,
                            std::optional<LanInterfaceKind> kind = LanInterfaceKind::Ethernet,
                            bool up = true, bool hardware = true) {
  InterfaceAddressFacts f;
  f.address = address;
  f.up = up;
  f.hardware = hardware;
  f.kind = kind;
  f.row.interface_index = index;
  f.row.alias = "if" + std::to_string(index);
  return f;
}

TEST(PrivateIpv4, RangesAndTheirEdges) {
  struct Case {
    Ipv4Address address;
    bool is_private;
  } cases[] = {
      {{10, 0, 0, 1}, true},       {{172, 16, 0, 1}, true},  {{172, 31, 255, 254}, true},
      {{192, 168, 1, 20}, true},   {{172, 15, 255, 1}, false}, {{172, 32, 0, 1}, false},
      {{169, 254, 10, 10}, false}, {{100, 64, 3, 7}, false},  {{127, 0, 0, 1}, false},
      {{8, 8, 8, 8}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_private_ipv4(c.address), c.is_private)
        << int(c.address[0]) << "." << int(c.address[1]) << "." << int(c.address[2]) << "." << int(c.address[3]);
  }
}

TEST(ChooseLanInterface, SkipsDownVirtualAndOtherKindsAndNonPrivateAddresses) {
  std::vector<InterfaceAddressFacts> list = {
      facts({192, 168, 1, 5}, 1, LanInterfaceKind::Ethernet, /*up=*/false),
      facts({192, 168, 1, 6}, 2, LanInterfaceKind::Ethernet, true, /*hardware=*/false),
      facts({192, 168, 1, 7}, 3, std::nullopt),
      facts({169, 254, 10, 10}, 4, LanInterfaceKind::Wifi),
      facts({192, 168, 1, 8}, 4, LanInterfaceKind::Wifi),
      facts({10, 0, 0, 2}, 5),
  };
  auto found = choose_lan_interface(list, std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->address, (Ipv4Address{192, 168, 1, 8}));
  EXPECT_EQ(found->row.interface_index, 4u);
  // The helper sets the kind only beside the row, so the chooser has to copy it into the row it
  // returns.
  EXPECT_EQ(found->row.kind, LanInterfaceKind::Wifi);
}

TEST(ChooseLanInterface, WantedAddressSkipsEarlierInterfaces) {
  std::vector<InterfaceAddressFacts> list = {facts({192, 168, 1, 8}, 1), facts({192, 168, 1, 7}, 2)};
  auto found = choose_lan_interface(list, Ipv4Address{192, 168, 1, 7});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->row.interface_index, 2u);
  EXPECT_FALSE(choose_lan_interface(list, Ipv4Address{8, 8, 8, 8}));
  EXPECT_FALSE(choose_lan_interface({}, std::nullopt));
}

TEST(FindActiveLanInterface, PublicOrLoopbackWantedAddressFindsNothing) {
  // Loopback normally carries this address on the real machine, yet it is not private and so is
  // not found.
  EXPECT_FALSE(find_active_lan_interface(Ipv4Address{127, 0, 0, 1}));
  EXPECT_FALSE(find_active_lan_interface(Ipv4Address{8, 8, 8, 8}));
}

}  // namespace
}  // namespace corvanta::platform
