// Announces a real service through avahi-daemon and finds it from another host.
// The two hosts are network namespaces joined by a veth pair, each with its own
// system bus and avahi-daemon limited to its veth end, so nothing is announced on
// the machine's own interfaces. Needs root and `ip netns`; skips otherwise.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_command.h"

#include "native_receiver/runtime/dns_sd_announcement.h"
#include "native_receiver/runtime/dns_sd_internal.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::runtime {
namespace {

using ::corvanta::testing::run_command;
using ::corvanta::testing::run_ok;

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// One side of the veth pair: its namespace, its interface, its address, and the path of the socket
// its system bus listens on.
struct Host {
  std::string netns;
  std::string veth;
  std::string address;
  std::filesystem::path bus;
};

class DnsSdNamespaceTest : public ::testing::Test {
 protected:
  // Checks the requirements first and builds the two hosts afterwards, so a skip leaves nothing
  // behind. The namespaces must exist before the link that joins them, and the link before the
  // daemons that use it.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    if (!run_ok("ip netns list")) GTEST_SKIP() << "ip netns is not available";
    for (const char* tool : {"avahi-daemon", "avahi-browse", "dbus-daemon"}) {
      if (!run_ok(fmt::format("command -v {}", tool))) GTEST_SKIP() << tool << " is missing";
    }
    // The process id keeps runs in parallel apart. At most five digits keep the interface names
    // short, such as cvd12345a with 9 characters, since Linux allows 15.
    const int id = static_cast<int>(::getpid() % 100000);
    a_ = {fmt::format("cvdns{}a", id), fmt::format("cvd{}a", id), "10.213.0.1", temp_ / "bus-a"};
    b_ = {fmt::format("cvdns{}b", id), fmt::format("cvd{}b", id), "10.213.0.2", temp_ / "bus-b"};
    ASSERT_TRUE(run_ok(fmt::format("ip netns add {}", a_.netns)));
    // Set right after the namespace exists, so that TearDown removes it even when a later step
    // fails.
    created_a_ = true;
    ASSERT_TRUE(run_ok(fmt::format("ip netns add {}", b_.netns)));
    created_b_ = true;
    // Both ends are created inside the namespaces, so the pair never shows up among the machine's
    // own interfaces.
    ASSERT_TRUE(run_ok(fmt::format("ip -n {} link add {} type veth peer name {} netns {}", a_.netns, a_.veth,
                                   b_.veth, b_.netns)));
    // An ASSERT inside start_host only leaves that function. This wrapper makes SetUp stop as
    // well.
    for (const Host* host : {&a_, &b_}) ASSERT_NO_FATAL_FAILURE(start_host(*host));
  }

  // Also runs after a skip or a half-finished SetUp, which is why it goes by the created flags.
  void TearDown() override {
    // Only the daemons started here live in these namespaces.
    for (auto [created, host] : {std::pair{created_a_, &a_}, std::pair{created_b_, &b_}}) {
      if (!created) continue;
      // The processes go first, because a live process keeps its namespace alive after the name is
      // deleted. With -r, xargs runs nothing when the list is empty.
      run_ok(fmt::format("ip netns pids {} | xargs -r kill -9", host->netns));
      run_ok(fmt::format("ip netns del {}", host->netns));
    }
  }

  // Brings up the network, then the bus, then avahi-daemon, because the last one needs both of the
  // others. The commands run inside the host's namespace, while the files they use lie in the
  // shared temporary directory.
  void start_host(const Host& host) {
    const std::string ns = fmt::format("ip netns exec {} ", host.netns);
    ASSERT_TRUE(run_ok(ns + fmt::format("ip addr add {}/24 dev {}", host.address, host.veth)));
    ASSERT_TRUE(run_ok(ns + fmt::format("ip link set {} up", host.veth)));
    // Loopback is down in a new network namespace.
    ASSERT_TRUE(run_ok(ns + "ip link set lo up"));
    const auto bus_config = temp_ / (host.netns + "-bus.conf");
    // The bus has no other policy files, so this one must itself let avahi-daemon own its name and
    // let clients talk to it.
    testing::write_file(bus_config, fmt::format(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)", host.bus.string()));
    ASSERT_TRUE(run_ok(ns + fmt::format("dbus-daemon --config-file={} --fork", bus_config.string())));
    const auto avahi_config = temp_ / (host.netns + "-avahi.conf");
    // The host name is the namespace name, which the test expects to see again as the service's
    // host. IPv6 is off, so the service can only show up under IPv4.
    testing::write_file(avahi_config, fmt::format("[server]\nhost-name={}\nuse-ipv4=yes\nuse-ipv6=no\n"
                                                  "allow-interfaces={}\nenable-dbus=yes\n"
                                                  "[wide-area]\nenable-wide-area=no\n"
                                                  "[publish]\npublish-hinfo=no\npublish-workstation=no\n",
                                                  host.netns, host.veth));
    // A private /run keeps the daemon's pid file and socket apart from the machine's.
    std::system((ns + fmt::format("sh -c 'mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && "
                                  "DBUS_SYSTEM_BUS_ADDRESS=unix:path={} exec avahi-daemon -f {} --no-chroot "
                                  "--no-drop-root --no-rlimits' >{} 2>&1 &",
                                  host.bus.string(), avahi_config.string(),
                                  (temp_ / (host.netns + "-avahi.log")).string()))
                    .c_str());
  }

  // Lists the services that host b can see, resolved, in parsable form, and then ends by itself.
  // The timeout stops a browse that hangs after 20 s, and error output is part of the returned
  // text.
  std::string browse_from_b() {
    return run_command(fmt::format("ip netns exec {} env DBUS_SYSTEM_BUS_ADDRESS=unix:path={} timeout 20 "
                                   "avahi-browse -rtp _corvanta._tcp 2>&1",
                                   b_.netns, b_.bus.string()));
  }

  testing::TempDir temp_;
  Host a_, b_;
  bool created_a_ = false, created_b_ = false;
};

// Polls for up to 300 × 50 ms = 15 s. An empty result means that the thread reported nothing in
// that time.
std::optional<BonjourEvent> wait_for_event(BonjourRegistration& registration) {
  for (int i = 0; i < 300; ++i) {
    if (auto event = registration.events.try_receive()) return event;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

TEST_F(DnsSdNamespaceTest, AnnouncedServiceIsBrowsableFromTheOtherHostUntilWithdrawn) {
  // Interface indexes belong to a namespace, so the index is read inside host a. The test process
  // itself stays outside and reaches the daemon through the bus socket's path.
  const unsigned index = static_cast<unsigned>(std::stoul(
      run_command(fmt::format("ip netns exec {} cat /sys/class/net/{}/ifindex", a_.netns, a_.veth))));
  const std::string identifier = *dns_sd_identifier(std::string(64, 'a'), kDnsSdProtocolVersion);

  const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", fmt::format("unix:path={}", a_.bus.string()).c_str(), 1);
  std::optional<BonjourRegistration> registration;
  // The daemon needs a moment to come up; until then the client reports it missing.
  for (int attempt = 0; attempt < 40; ++attempt) {
    // Each attempt starts a new thread, because a thread that has reported the daemon missing is
    // of no further use.
    auto started = internal::start_dns_sd_thread({identifier, index, 8765});
    ASSERT_TRUE(started);
    registration.emplace(std::move(*started));
    auto event = wait_for_event(*registration);
    ASSERT_TRUE(event);
    // Leaves the loop with the registration still held, since the service has to stay announced
    // while host b browses.
    if (*event == BonjourEvent::announced()) break;
    // After the last failed attempt the optional is empty, and the assertion below then prints the
    // daemon's log.
    registration.reset();
    std::this_thread::sleep_for(250ms);
  }
  if (saved) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
  else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_TRUE(registration) << testing::read_file(temp_ / (a_.netns + "-avahi.log"));

  const std::string instance = "Corvanta-" + identifier;
  std::string seen;
  // Lines starting with '=' are resolved entries, which is what the checks below need. Discovery
  // takes time, so an empty or unresolved listing is asked for again, up to ten times.
  for (int attempt = 0; attempt < 10 && seen.find("=;" + b_.veth) == std::string::npos; ++attempt) {
    seen = browse_from_b();
  }
  // The fields are interface, protocol, instance, type, domain, host, address and port. Interface
  // b with address a shows that the answer crossed the link.
  EXPECT_THAT(seen, HasSubstr(fmt::format("=;{};IPv4;{};_corvanta._tcp;local;{}.local;{};8765;", b_.veth,
                                          instance, a_.netns, a_.address)));
  EXPECT_THAT(seen, HasSubstr("\"v=2\""));
  EXPECT_THAT(seen, HasSubstr(fmt::format("\"tag={}\"", identifier)));

  // Asks the thread to withdraw. Its event is awaited before the registration is dropped, so the
  // withdrawal is known to have been reported.
  registration->stop_signal.release();
  EXPECT_EQ(wait_for_event(*registration), BonjourEvent::withdrawn());
  registration.reset();
  // seen still holds the listing with the service in it, so at least one new browse takes place.
  // Further ones give host b time to learn of the withdrawal.
  for (int attempt = 0; attempt < 10 && seen.find(instance) != std::string::npos; ++attempt) {
    seen = browse_from_b();
  }
  EXPECT_THAT(seen, Not(HasSubstr(instance)));
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
