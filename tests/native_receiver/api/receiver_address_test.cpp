#include "native_receiver/api/receiver_address.h"

#include <gtest/gtest.h>

namespace corvanta::native_receiver::api {
namespace {

TEST(ReceiverAddressTest, LocalHosts) {
  for (const char* host : {"localhost", "LOCALHOST", "nas.localhost", ".localhost", "x.local", ".local",
                           "Studio-PC.LOCAL", " [::1] ", "[[::1]]", "127.0.0.1", "127.255.0.9", "10.0.0.5",
                           "169.254.10.1", "192.168.1.20", "172.16.0.1", "172.31.255.255", "fd12::1",
                           "FC00::", "fe80::1", "febf::1"}) {
    EXPECT_TRUE(is_local_receiver_host(host)) << host;
  }
}

TEST(ReceiverAddressTest, OtherHosts) {
  for (const char* host : {"", "localdomain", "x.local.", "example.com", "0.0.0.0", "100.64.0.1",
                           "172.15.0.1", "172.32.0.1", "203.0.113.5", "169.253.0.1", "::", "::2",
                           "::ffff:192.168.1.10", "fec0::1", "fe80::1%eth0", "010.0.0.1", "0x7f.0.0.1",
                           "127.1", "192.168.1.20:80", "2001:db8::1"}) {
    EXPECT_FALSE(is_local_receiver_host(host)) << host;
  }
  EXPECT_FALSE(is_local_receiver_host(std::nullopt));
}

}  // namespace
}  // namespace corvanta::native_receiver::api
