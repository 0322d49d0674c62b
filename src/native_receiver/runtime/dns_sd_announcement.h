// The receiver's DNS-SD announcement ("_corvanta._tcp" with the text entries "v"
// and "tag") through the Avahi daemon. Each registration runs on a thread of its
// own, "corvanta-dns-sd", which registers the service, reports the outcome, waits
// for its stop signal, withdraws the service and ends. The receiver handle keeps the
// BonjourRegistration; polling it writes the outcome to the receiver log. Nothing
// here fails towards the caller: a receiver that cannot be announced runs without.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "native_receiver/runtime/receiver_endpoint.h"
#include "native_receiver/runtime/receiver_log_writer.h"

namespace corvanta::native_receiver::runtime {

inline constexpr int kDnsSdProtocolVersion = 2;

// One outcome reported by an announcement thread.
struct BonjourEvent {
  enum class Kind { announced, withdrawn, unavailable };
  Kind kind = Kind::unavailable;
  std::int32_t code = 0;  // the status of a failed step; only for unavailable

  static BonjourEvent announced() { return {Kind::announced, 0}; }
  static BonjourEvent withdrawn() { return {Kind::withdrawn, 0}; }
  static BonjourEvent unavailable(std::int32_t code) { return {Kind::unavailable, code}; }
  bool operator==(const BonjourEvent&) const = default;
};

namespace internal {
// The two channels between a registration and its thread, behind one mutex.
struct AnnouncementLink {
  std::mutex mutex;
  std::condition_variable wake;  // the thread waits on it for the stop signal
  bool stop_released = false;
  std::deque<BonjourEvent> events;
};
}  // namespace internal

// The sending end of the stop channel: nothing is ever sent; releasing it tells the
// thread to withdraw the service.
class BonjourStopSignal {
 public:
  explicit BonjourStopSignal(std::shared_ptr<internal::AnnouncementLink> link) : link_(std::move(link)) {}
  BonjourStopSignal(BonjourStopSignal&&) noexcept = default;
  BonjourStopSignal& operator=(BonjourStopSignal&&) = delete;
  ~BonjourStopSignal() { release(); }
  void release();

 private:
  std::shared_ptr<internal::AnnouncementLink> link_;
};

// The receiving end of the event channel.
class BonjourEventReceiver {
 public:
  explicit BonjourEventReceiver(std::shared_ptr<internal::AnnouncementLink> link) : link_(std::move(link)) {}
  // One waiting event, without waiting.
  std::optional<BonjourEvent> try_receive();

 private:
  std::shared_ptr<internal::AnnouncementLink> link_;
};

// The handle's side of one announcement thread. Releasing it releases the stop
// signal and joins the thread, which first withdraws the service.
class BonjourRegistration {
 public:
  BonjourRegistration(BonjourStopSignal stop_signal, BonjourEventReceiver events, std::thread thread)
      : stop_signal(std::move(stop_signal)), events(std::move(events)), thread_(std::move(thread)) {}
  BonjourRegistration(BonjourRegistration&&) noexcept = default;
  BonjourRegistration& operator=(BonjourRegistration&&) = delete;
  ~BonjourRegistration();

  BonjourStopSignal stop_signal;
  BonjourEventReceiver events;

 private:
  std::thread thread_;
};

// A dotted-decimal IPv4 address (four numbers 0 to 255, at most 15 characters) in
// 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool is_private_ipv4_host(std::string_view host);

// The first 32 hex digits of SHA-256(label + fingerprint); only for protocol
// version 2 and a fingerprint of 64 lower-case hex digits.
std::optional<std::string> dns_sd_identifier(std::string_view fingerprint, int protocol_version);

// "name.local." for a computer name of 1 to 63 ASCII letters, digits and "-" that
// neither begins nor ends with "-"; nothing otherwise.
std::optional<std::string> dns_sd_host_name(std::string_view computer_name);

// The announcement for an https receiver URL on a private IPv4 address of an active
// Ethernet or Wi-Fi interface, with its explicit port equal to the TLS port.
// Nothing when the receiver is not announceable; the system's error code when the
// thread cannot be created.
[[nodiscard]] std::expected<std::optional<BonjourRegistration>, std::int32_t> start_dns_sd_registration(
    const ReceiverUrlParts& url, std::uint16_t tls_port, std::string_view fingerprint,
    int protocol_version);

// start_dns_sd_registration with protocol version 2, logging the request or the
// failure to start.
std::optional<BonjourRegistration> request_bonjour_registration(const ReceiverUrlParts& url,
                                                                std::uint16_t tls_port,
                                                                std::string_view fingerprint,
                                                                const ReceiverLogWriter& log);

// Takes at most one waiting event and logs it; an unavailable outcome removes the
// registration (its thread has ended).
void poll_bonjour_registration(std::optional<BonjourRegistration>& registration,
                               const ReceiverLogWriter& log);

// Polls, then requests a new registration when none is left.
void reannounce_bonjour(std::optional<BonjourRegistration>& registration, const ReceiverUrlParts& url,
                        std::uint16_t tls_port, std::string_view fingerprint,
                        const ReceiverLogWriter& log);

// The receiver-log line for an outcome.
state::LogLine bonjour_event_log_line(const BonjourEvent& event);

}  // namespace corvanta::native_receiver::runtime
