/*
 * Tests the parts of the Bonjour announcement that need no working daemon: the identifier, the
 * host checks, the choice of announceable URLs and the log texts. The last test does start the
 * announcing thread, but points it at a bus that does not exist. The outcome then travels from the
 * thread as an event, and polling turns it into a log line and drops the registration.
 */
#include "native_receiver/runtime/dns_sd_announcement.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/runtime/dns_sd_internal.h"

namespace corvanta::native_receiver::runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

// A well-formed fingerprint: 64 lower-case hex digits.
const std::string kFingerprint(64, 'a');

// Collects log lines under a lock, so a writer may be called from another thread. The writer
// refers to this object, which must outlive it.
struct LogCapture {
  std::mutex mutex;
  std::vector<std::string> lines;
  ReceiverLogWriter writer() {
    return [this](const state::LogLine& line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line.text());
    };
  }
};

// With a private IPv4 host and port 8765 this gives a URL that can be announced. The tests then
// spoil one part at a time.
ReceiverUrlParts https_url(std::string host, std::optional<std::uint16_t> port) {
  ReceiverUrlParts url;
  url.scheme = "https";
  url.host = std::move(host);
  url.port = port;
  url.path = "/";
  return url;
}

TEST(DnsSdIdentifier, IsStableLowerHexAndOnlyForVersionTwoLowerHexFingerprints) {
  auto id = dns_sd_identifier(kFingerprint, 2);
  ASSERT_TRUE(id);
  EXPECT_THAT(*id, MatchesRegex("^[0-9a-f]{32}$"));
  // Pinned: phones find a receiver again by it, so the label must never change.
  EXPECT_EQ(*id, "32979dc15b3ee7c72d7fea75d61c5549");
  EXPECT_NE(dns_sd_identifier(std::string(64, 'b'), 2), id);
  // One fault per line: upper case, one digit short, a letter outside hex, and protocol version 1.
  EXPECT_FALSE(dns_sd_identifier(std::string(64, 'A'), 2));
  EXPECT_FALSE(dns_sd_identifier(std::string(63, 'a'), 2));
  EXPECT_FALSE(dns_sd_identifier(std::string(64, 'g'), 2));
  EXPECT_FALSE(dns_sd_identifier(kFingerprint, 1));
}

TEST(DnsSdHosts, PrivateIpv4HostTextsAndComputerNames) {
  for (const char* yes : {"10.0.0.1", "172.16.0.1", "172.31.255.254", "192.168.1.20"}) {
    EXPECT_TRUE(is_private_ipv4_host(yes)) << yes;
  }
  // 172.15 and 172.32 lie just outside the private range 172.16 to 172.31. The other texts have a
  // wrong number of parts, a leading zero, a part above 255, a trailing space, or are no private
  // IPv4 address at all.
  for (const char* no : {"172.15.255.1", "172.32.0.1", "8.8.8.8", "127.0.0.1", "192.168.1", "192.168.1.2.3",
                         "192.168.01.2", "192.168.1.256", "desk.local", "fe80::1", "", "192.168.1.20 "}) {
    EXPECT_FALSE(is_private_ipv4_host(no)) << no;
  }
  // The name is put in lower case and ends with a dot, which marks it as fully qualified. A label
  // may have 63 characters, so 64 are refused, as are underscores, dots, non-ASCII bytes and a
  // hyphen at either end.
  EXPECT_EQ(dns_sd_host_name("DESK-01"), "desk-01.local.");
  EXPECT_EQ(dns_sd_host_name(std::string(63, 'a')), std::string(63, 'a') + ".local.");
  for (const std::string& no : {std::string("desk_01"), std::string("desk.lan"), std::string(64, 'a'),
                                std::string("-desk"), std::string("desk-"), std::string("d\xc3\xa9sk"), std::string()}) {
    EXPECT_FALSE(dns_sd_host_name(no)) << no;
  }
}

TEST(RequestBonjourRegistration, UnannounceableUrlsLeaveNoRegistrationAndNoLogLine) {
  // In order: a host name, an IPv6 address, a public address, no port, and a port other than the
  // 8765 passed to the call.
  std::vector<ReceiverUrlParts> urls = {
      https_url("desk.local", 8765), https_url("[fe80::1]", 8765), https_url("8.8.8.8", 8765),
      https_url("192.168.1.20", std::nullopt), https_url("192.168.1.20", 8766),
  };
  urls.push_back(https_url("192.168.1.20", 8765));
  urls.back().path = "/api";
  urls.push_back(https_url("192.168.1.20", 8765));
  urls.back().has_query = true;
  urls.push_back(https_url("192.168.1.20", 8765));
  urls.back().scheme = "http";
  urls.push_back(https_url("192.168.1.20", 8765));
  urls.back().has_credentials = true;
  LogCapture log;
  for (const ReceiverUrlParts& url : urls) {
    EXPECT_FALSE(request_bonjour_registration(url, 8765, kFingerprint, log.writer())) << *url.host;
  }
  // Here the URL is good and only the upper-case fingerprint stands in the way.
  EXPECT_FALSE(request_bonjour_registration(https_url("192.168.1.20", 8765), 8765, std::string(64, 'A'),
                                            log.writer()));
  EXPECT_THAT(log.lines, IsEmpty());
}

TEST(BonjourEventLogLine, TextsOfTheThreeOutcomes) {
  EXPECT_EQ(bonjour_event_log_line(BonjourEvent::announced()).text(), "Bonjour discovery announced");
  EXPECT_EQ(bonjour_event_log_line(BonjourEvent::withdrawn()).text(), "Bonjour discovery withdrawn");
  EXPECT_EQ(bonjour_event_log_line(BonjourEvent::unavailable(-26)).text(), "Bonjour discovery unavailable (-26)");
  // This code gets advice on top of the number, while -26 above gets the bare text.
  EXPECT_EQ(bonjour_event_log_line(BonjourEvent::unavailable(-65570)).text(),
            "Bonjour discovery unavailable (-65570): check macOS Local Network access, then reopen pairing "
            "or refresh the QR code");
}

TEST(DnsSdThread, WithoutADaemonReportsUnavailableAndPollingDropsTheRegistration) {
  // A bus address that cannot exist: the client can reach no avahi-daemon.
  const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvanta-test-bus", 1);

  auto started = internal::start_dns_sd_thread({std::string(32, 'a'), 1, 8765});
  ASSERT_TRUE(started);
  std::optional<BonjourRegistration> registration(std::move(*started));
  LogCapture log;
  // Waits up to 200 × 50 ms = 10 s. Polling empties the optional when the thread reports that the
  // service is unavailable, which ends the loop early.
  for (int i = 0; i < 200 && registration; ++i) {
    poll_bonjour_registration(registration, log.writer());
    if (registration) std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(registration);
  // One line exactly: the repeated polls must not log the same outcome again.
  EXPECT_THAT(log.lines, ElementsAre(MatchesRegex("^Bonjour discovery unavailable \\(-[0-9]+\\)$")));

  // Put back so that later tests in this process see the bus address they started with.
  if (saved) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
  else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
