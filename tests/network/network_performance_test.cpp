// The network performance diagnosis over captured `iw` outputs played by a stand-in
// program, the child's time limit, the Ethernet record, the JSON form and the log line.
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "desktop/desktop_fixture.h"
#include "network/network_performance.h"
#include "network/wifi_link_facts.h"
#include "platform/utc_time.h"
#include "support/temp_dir.h"

namespace corvanta::network {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

constexpr const char* kWiredMultiplier =
    "Wired Ethernet for the computer plus 5 GHz Wi-Fi for iPhone is usually the most stable path.";

// Builds an interface with a fixed private address; the kind and the alias are what the tests
// vary.
platform::LanInterface lan(platform::LanInterfaceKind kind, std::string name) {
  platform::LanInterface found;
  found.address = {192, 168, 1, 20};
  found.row.kind = kind;
  found.row.alias = std::move(name);
  return found;
}

class NetworkPerformanceTest : public desktop::DesktopFixture {
 protected:
  // A stand-in for iw: `script` runs with the arguments iw would get.
  fs::path stand_in(const std::string& script) {
    const fs::path path = dir_ / ("iw-" + std::to_string(stand_ins_++));
    testing::write_file(path, "#!/bin/sh\n" + script + "\n");
    // The script is started as a program, so it needs the execute bit besides read and write.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  // Plays the captured outputs of `name` for the interface wlp2s0 only.
  NetworkProbes playing(const std::string& name) {
    const std::string base = std::string(CORVANTA_IW_FIXTURES) + "/" + name;
    NetworkProbes probes;
    probes.find_interface = [] { return lan(platform::LanInterfaceKind::Wifi, "wlp2s0"); };
    // The script exits with 7 unless its first two arguments are "dev wlp2s0", so a wrong
    // interface name fails the test. The third argument picks the capture: the fixture name, a
    // dot, that argument and ".txt" make up the file that is printed.
    probes.iw_program = stand_in("[ \"$1 $2\" = 'dev wlp2s0' ] || exit 7\ncat '" + base + ".'\"$3\"'.txt'");
    return probes;
  }

  int stand_ins_ = 0;
};

TEST_F(NetworkPerformanceTest, CapturedIwOutputsGiveEveryFieldAndText) {
  // One capture and the record it must give. An empty optional means that the field must be
  // absent, not zero.
  struct Case {
    std::string fixture;
    std::optional<std::string> band, channel;
    std::optional<std::uint32_t> width;
    std::optional<std::string> phy;
    std::optional<std::uint32_t> link;
    std::optional<std::int32_t> dbm;
    std::optional<std::uint32_t> quality, expected;
    std::string tier, severity, bottleneck;
  };
  // Signal quality is twice the distance above -100 dBm, capped at 100: -78 gives 44, and -45
  // would give 110 and so gives 100. The expected throughput does not follow the link rate alone:
  // 72 Mbps at -78 dBm is rated at 20, while 54 Mbps at -65 dBm is rated at 40.
  const std::vector<Case> cases = {
      {"24ghz_weak_ht", "2.4GHz", "6", 20, "802.11n", 72, -78, 44, 20, "slow", "high",
       "Computer is on 2.4 GHz Wi-Fi; this is the most likely speed bottleneck."},
      {"24ghz_legacy", "2.4GHz", "1", 20, std::nullopt, 54, -65, 70, 40, "slow", "high",
       "Computer is on 2.4 GHz Wi-Fi; this is the most likely speed bottleneck."},
      {"5ghz_strong_vht", "5GHz", "36", 80, "802.11ac", 866, -52, 96, 350, "fast", "low",
       "Computer Wi-Fi link looks suitable for fast local backup."},
      {"5ghz_no_rx_he", "5GHz", "149", 80, "802.11ax", 1200, -60, 80, 350, "fast", "low",
       "Computer Wi-Fi link looks suitable for fast local backup."},
      {"5ghz_low_rate", "5GHz", "44", 40, "802.11n", 144, -55, 90, 80, "limited", "medium",
       "Computer is on 5 GHz Wi-Fi, but the link rate is low."},
      {"6ghz_strong_eht", "6GHz", "1", 160, "802.11be", 2882, -45, 100, 450, "excellent", "low",
       "Computer is on a high-capacity 6 GHz Wi-Fi link."},
      {"6ghz_weak_he", "6GHz", "33", 80, "802.11ax", 286, -80, 40, 120, "limited", "medium",
       "Computer is on 6 GHz Wi-Fi, but signal quality may limit speed."},
      {"not_connected", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, "unknown", "unknown", "Wi-Fi is not connected on this computer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const NetworkPerformanceDiagnostics r = diagnose_network_performance(playing(c.fixture));
    EXPECT_EQ(r.platform, "linux");
    // A case without a band is the unconnected one. Its interface is still reported below, since
    // the probe found it before iw was asked for a link.
    EXPECT_EQ(r.connection_type, c.band ? "wifi" : "not-wifi");
    EXPECT_EQ(r.active_interface, "wlp2s0");
    EXPECT_EQ(r.wifi_band, c.band);
    EXPECT_EQ(r.channel, c.channel);
    EXPECT_EQ(r.channel_width_mhz, c.width);
    EXPECT_EQ(r.phy_mode, c.phy);
    EXPECT_EQ(r.link_rate_mbps, c.link);
    EXPECT_EQ(r.signal_dbm, c.dbm);
    // None of these captures yields a noise level, so the field stays empty even on a good link.
    EXPECT_EQ(r.noise_dbm, std::nullopt);
    EXPECT_EQ(r.signal_quality_percent, c.quality);
    EXPECT_EQ(r.expected_throughput_mbps, c.expected);
    EXPECT_EQ(r.performance_tier, c.tier);
    EXPECT_EQ(r.bottleneck_severity, c.severity);
    EXPECT_EQ(r.bottleneck, c.bottleneck);
    EXPECT_FALSE(r.recommendation.empty());
    EXPECT_FALSE(r.estimated_multiplier.empty());
    // The exact multiplier text is compared only for the unconnected case; for connected links it
    // is enough that some text is there.
    if (!c.band) {
      EXPECT_EQ(r.estimated_multiplier, kWiredMultiplier);
    }
  }
}

TEST_F(NetworkPerformanceTest, TheBandFollowsTheFrequencyElseTheChannelNumber) {
  // The frequency wins where both are given: channel 1 is also a 2.4 GHz channel number, yet 5955
  // MHz makes it 6GHz.
  EXPECT_EQ(wifi_band(5955, "1"), "6GHz");
  EXPECT_EQ(wifi_band(2484, "14"), "2.4GHz");
  EXPECT_EQ(wifi_band(5900, "180"), "unknown");
  // Without a frequency the channel number has to decide. A number that fits no band gives
  // "unknown", while a word such as "auto" gives no band at all.
  EXPECT_EQ(wifi_band(std::nullopt, "36"), "5GHz");
  EXPECT_EQ(wifi_band(std::nullopt, "1001"), "6GHz");
  EXPECT_EQ(wifi_band(std::nullopt, "181"), "unknown");
  EXPECT_EQ(wifi_band(std::nullopt, "auto"), std::nullopt);
  // "disconnected" and "Not connected." are no connection, whatever word they hold.
  EXPECT_FALSE(parse_iw_output("disconnected\n", "").connected);
  EXPECT_FALSE(parse_iw_output("Not connected.\n", "").connected);
  // The quality is 2 * (dBm + 100) held within 0 to 100: -73 gives 54, -72 gives 56, and -30 would
  // give 140 and is cut to 100.
  EXPECT_EQ(signal_quality_percent(-100), 0u);
  EXPECT_EQ(signal_quality_percent(-73), 54u);
  EXPECT_EQ(signal_quality_percent(-72), 56u);
  EXPECT_EQ(signal_quality_percent(-30), 100u);
  EXPECT_EQ(parse_unsigned_decimal("+12"), 12u);
  // This is 2^32, one more than 32 unsigned bits can hold; it must give no value instead of
  // wrapping round to 0.
  EXPECT_EQ(parse_unsigned_decimal("4294967296"), std::nullopt);
  EXPECT_EQ(parse_unsigned_decimal("-1"), std::nullopt);
}

TEST_F(NetworkPerformanceTest, AHungIwIsKilledAfterFiveSecondsAndReaped) {
  NetworkProbes probes = playing("5ghz_strong_vht");
  // Sleeps far longer than the time limit, so the diagnosis can only return early by giving up on
  // the child.
  probes.iw_program = stand_in("sleep 30");
  const auto started = std::chrono::steady_clock::now();
  const NetworkPerformanceDiagnostics r = diagnose_network_performance(probes);
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the child was given its full five seconds; the upper one leaves
  // three seconds of slack for a busy machine but stays far below the 30 seconds of the script.
  EXPECT_GE(took, std::chrono::seconds(5));
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_EQ(r.connection_type, "unknown");
  EXPECT_EQ(r.bottleneck, "Wi-Fi diagnostics could not be read.");
  EXPECT_EQ(r.estimated_multiplier, kWiredMultiplier);
  int status = 0;
  // With WNOHANG, waitpid returns 0 for a child that still runs and a process id for one that
  // ended but was not collected. Only -1 with ECHILD means that no child is left, so both kinds of
  // leftover are caught.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a child is left";
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(NetworkPerformanceTest, AFailingOrMissingIwAndNoWirelessInterface) {
  NetworkProbes probes = playing("5ghz_strong_vht");
  // An iw that runs and reports failure is told apart from one that cannot be started: the first
  // gives "not-wifi", the second, below, "unknown".
  probes.iw_program = stand_in("exit 1");
  NetworkPerformanceDiagnostics r = diagnose_network_performance(probes);
  EXPECT_EQ(r.connection_type, "not-wifi");
  EXPECT_EQ(r.bottleneck, "Wi-Fi diagnostics are unavailable.");
  EXPECT_EQ(r.performance_tier, "unknown");

  probes.iw_program = dir_ / "no-such-iw";
  r = diagnose_network_performance(probes);
  EXPECT_EQ(r.connection_type, "unknown");
  EXPECT_EQ(r.bottleneck, "Wi-Fi diagnostics could not be read.");

  // No wireless interface at all: iw is not started.
  probes.find_interface = [] { return std::nullopt; };
  probes.find_wireless_interface = [] { return std::nullopt; };
  // The script would leave a file behind if it ran, so the absence of that file is the proof that
  // iw was not started.
  probes.iw_program = stand_in("touch '" + (dir_ / "started").string() + "'");
  r = diagnose_network_performance(probes);
  EXPECT_EQ(r.connection_type, "not-wifi");
  EXPECT_EQ(r.active_interface, std::nullopt);
  EXPECT_EQ(r.bottleneck, "Wi-Fi is not connected on this computer.");
  EXPECT_FALSE(fs::exists(dir_ / "started"));

  // The directories are made out of order on purpose: "wlan1" sorts before "wlp3s0" and must win
  // although it is created later. "eth0" sorts before both but has no "wireless" entry, so it is
  // passed over.
  fs::create_directories(dir_ / "net" / "wlp3s0" / "wireless");
  fs::create_directories(dir_ / "net" / "wlan1" / "wireless");
  fs::create_directories(dir_ / "net" / "eth0");
  EXPECT_EQ(first_wireless_interface(dir_ / "net"), "wlan1");
  EXPECT_EQ(first_wireless_interface(dir_ / "missing"), std::nullopt);
}

TEST_F(NetworkPerformanceTest, TheEthernetRecordItsJsonAndItsLogLine) {
  NetworkProbes probes;
  // A wired interface settles the diagnosis by its kind, so iw has nothing to add and must not
  // run; the marker file checks that.
  probes.find_interface = [] { return lan(platform::LanInterfaceKind::Ethernet, "enp3s0"); };
  probes.iw_program = stand_in("touch '" + (dir_ / "started").string() + "'");
  NetworkPerformanceDiagnostics r = diagnose_network_performance(probes);
  EXPECT_FALSE(fs::exists(dir_ / "started"));
  // The time of the check would differ on every run, so it is fixed before the whole JSON text is
  // compared. Fields without a value appear as null and are not left out.
  r.checked_at = "2026-12-26T10:00:00Z";
  EXPECT_EQ(serialize_network_performance_diagnostics(r),
            R"({"platform":"linux","connection_type":"ethernet","active_interface":"enp3s0","wifi_band":null,)"
            R"("channel":null,"channel_width_mhz":null,"phy_mode":null,"link_rate_mbps":null,"signal_dbm":null,)"
            R"("noise_dbm":null,"signal_quality_percent":null,"expected_throughput_mbps":300,)"
            R"("performance_tier":"excellent","bottleneck_severity":"none",)"
            R"("bottleneck":"This computer appears to be using a wired Ethernet path.",)"
            R"("recommendation":"Keep the computer on Ethernet and put iPhone/iPad on the router's 5 GHz Wi-Fi. )"
            R"(This is usually the most stable Corvanta path.","estimated_multiplier":"Wired Ethernet for the )"
            R"(computer plus 5 GHz Wi-Fi for iPhone is usually the most stable path.",)"
            R"("checked_at":"2026-12-26T10:00:00Z"})");

  // The log keeps only lines of the last 24 hours, so the lines carry times of now.
  const std::uint64_t now = platform::unix_now_seconds();
  r.checked_at = platform::format_utc_timestamp(now - 1);
  // A line break inside a value must come out as a space, or one record would spread over two log
  // lines.
  r.bottleneck = "two\nlines";
  append_network_performance_log(r);
  // A second record of another kind shows that lines are appended in call order and that absent
  // values are written as "unknown", where the JSON has null.
  NetworkPerformanceDiagnostics wifi = diagnose_network_performance(playing("6ghz_weak_he"));
  wifi.checked_at = platform::format_utc_timestamp(now);
  append_network_performance_log(wifi);
  EXPECT_EQ(testing::read_file(library_root() / ".corvanta" / "logs" / "network-performance.log"),
            "[" + r.checked_at + "] connection_type=ethernet interface=enp3s0 band=unknown link_rate_mbps=unknown "
            "signal_dbm=unknown signal_quality_percent=unknown expected_mbps=300 tier=excellent severity=none "
            "bottleneck=two lines\n"
            "[" + wifi.checked_at + "] connection_type=wifi interface=wlp2s0 band=6GHz link_rate_mbps=286 "
            "signal_dbm=-80 signal_quality_percent=40 expected_mbps=120 tier=limited severity=medium "
            "bottleneck=Computer is on 6 GHz Wi-Fi, but signal quality may limit speed.\n");
}

TEST_F(NetworkPerformanceTest, WithThePrimaryFolderUnavailableNoLineIsWritten) {
  // The one configured backup space points at a folder that does not exist, as when a drive is not
  // plugged in.
  write_settings_text(R"({"backup_spaces":[{"id":"a","name":"a","path":")" + (dir_ / "gone").string() + R"("}]})");
  NetworkProbes probes;
  probes.find_interface = [] { return lan(platform::LanInterfaceKind::Ethernet, "enp3s0"); };
  const NetworkPerformanceDiagnostics r = diagnose_network_performance(probes);
  // Taken before the log call and compared after it, so a log that cannot be written must leave
  // the reply as it was.
  const std::string reply = serialize_network_performance_diagnostics(r);
  append_network_performance_log(r);
  EXPECT_EQ(serialize_network_performance_diagnostics(r), reply);
  // The missing folder must not be created just to hold a log, and the line must not land in the
  // usual library root either.
  EXPECT_FALSE(fs::exists(dir_ / "gone"));
  EXPECT_FALSE(fs::exists(library_root() / ".corvanta" / "logs" / "network-performance.log"));
}

}  // namespace
}  // namespace corvanta::network
