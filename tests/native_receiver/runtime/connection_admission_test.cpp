#include "native_receiver/runtime/connection_admission.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native_receiver/runtime/listeners.h"

namespace corvanta::native_receiver::runtime {
namespace {

using Shares = std::vector<ConnectionAdmission::Share>;

// Admits from `address` until refused; how many got in.
std::size_t fill(ConnectionAdmission& admission, std::string_view address, Shares& held) {
  std::size_t admitted = 0;
  for (int port = 40000; auto share = admission.try_admit(std::string(address) + ":" + std::to_string(port++));) {
    held.push_back(std::move(*share));
    ++admitted;
  }
  return admitted;
}

TEST(ConnectionAdmissionTest, OneAddressGetsSixteenOfTheTwentyFourSlots) {
  auto admission = ConnectionAdmission::create(kTlsConnectionLimit, kTlsConnectionsPerPeerLimit);
  Shares held;
  EXPECT_EQ(fill(*admission, "192.168.1.20", held), 16u);
  EXPECT_EQ(fill(*admission, "[fe80::1]", held), 8u);  // the listener is full now
  EXPECT_FALSE(admission->try_admit("192.168.1.30:1"));
  EXPECT_EQ(admission->live(), 24u);

  // A slot given back is free again, for the full address only within its share.
  held.erase(held.begin());
  EXPECT_TRUE(admission->try_admit("192.168.1.20:2").has_value());
  held.clear();
  EXPECT_EQ(admission->live(), 0u);
  EXPECT_EQ(fill(*admission, "192.168.1.20", held), 16u);
}

TEST(ConnectionAdmissionTest, PeerHostDropsOnlyThePort) {
  EXPECT_EQ(peer_host("192.168.1.20:50000"), "192.168.1.20");
  EXPECT_EQ(peer_host("[fe80::1]:50000"), "[fe80::1]");
  EXPECT_EQ(peer_host("unknown"), "unknown");
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
