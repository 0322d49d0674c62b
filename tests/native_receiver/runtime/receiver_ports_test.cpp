/*
 * Checks the order in which ports are tried and that binding moves on when one is taken. The list
 * is plain arithmetic, while the bind test uses real sockets on ports the system has just handed
 * out.
 */
#include "native_receiver/runtime/receiver_ports.h"

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native_receiver/runtime/listeners.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::runtime {
namespace {

using ::testing::ElementsAre;

TEST(ReceiverPortCandidates, PreferredFirstThenTheRestOfTheRange) {
  EXPECT_THAT(receiver_port_candidates(8767, {8765, 8768}), ElementsAre(8767, 8765, 8766, 8768));
  // A preferred port outside the range is still tried first; a reversed range, as in the next
  // case, adds nothing.
  EXPECT_THAT(receiver_port_candidates(9000, {8765, 8766}), ElementsAre(9000, 8765, 8766));
  EXPECT_THAT(receiver_port_candidates(8765, {8770, 8765}), ElementsAre(8765));
  // 65535 is the largest 16-bit value, so a 16-bit counter stepping past it would wrap to 0 and
  // never end.
  EXPECT_THAT(receiver_port_candidates(65535, {65534, 65535}), ElementsAre(65535, 65534));
}

// A short range of ports that are free right now, found by binding port 0.
std::uint16_t free_port() {
  // The socket closes on return, which frees the port again; 0 stands for a failed bind.
  auto socket = bind_tcp_listener(platform::Ipv4Address{127, 0, 0, 1}, 0);
  return socket ? *local_port(socket->get()) : 0;
}

TEST(BindReceiverPort, MovesPastAPortInUseAndReportsWhenAllAreTaken) {
  const std::uint16_t preferred = free_port();
  ASSERT_NE(preferred, 0);
  // Bound on all addresses and held to the end of the test, so the preferred port stays taken.
  auto taken = bind_tcp_listener(platform::Ipv4Address{0, 0, 0, 0}, preferred);
  ASSERT_OK(taken);

  const std::uint16_t other = free_port();
  auto bound = bind_receiver_port(preferred, {other, other});
  ASSERT_OK(bound);
  EXPECT_EQ(bound->port, other);
  EXPECT_EQ(*local_port(bound->socket.get()), other);

  // bound still holds the only port of the range, so both candidates fail, and the message names
  // the preferred one.
  EXPECT_THAT(bind_receiver_port(preferred, {other, other}),
              IsErrorWith(fmt::format("no receiver port is available (preferred port {} is already in use)",
                                      preferred)));
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
