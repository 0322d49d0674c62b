/*
 * Publishes the receiver as a DNS-SD service through Avahi for as long as a BonjourRegistration
 * lives. A request is checked first, then one thread per registration runs the Avahi session and
 * reports through an AnnouncementLink shared with the owner. Avahi's callbacks record success or
 * failure in the session and wake that thread, which queues events; the owner collects them by
 * polling. Stopping sets a flag in the link, and the thread then withdraws the service and ends.
 */
#include "native_receiver/runtime/dns_sd_announcement.h"

#include <charconv>
#include <system_error>

#include <pthread.h>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <fmt/format.h>

#include "native_receiver/runtime/dns_sd_internal.h"
#include "native_receiver/runtime/dns_sd_label.h"
#include "native_receiver/runtime/openssl_support.h"
#include "platform/host_name.h"
#include "platform/network_interfaces.h"

namespace corvanta::native_receiver::runtime {

using internal::AnnouncementLink;
using internal::DnsSdServiceRequest;

// The flag is set under the mutex so that the thread cannot check it, miss the change and then
// sleep through the notification. Dropping the link makes a second call do nothing.
void BonjourStopSignal::release() {
  if (!link_) return;
  {
    std::lock_guard lock(link_->mutex);
    link_->stop_released = true;
  }
  link_->wake.notify_all();
  link_.reset();
}

// Returns at once in either case; events come out in the order they were queued.
std::optional<BonjourEvent> BonjourEventReceiver::try_receive() {
  std::lock_guard lock(link_->mutex);
  if (link_->events.empty()) return std::nullopt;
  BonjourEvent event = link_->events.front();
  link_->events.pop_front();
  return event;
}

BonjourRegistration::~BonjourRegistration() {
  // The stop must be signalled before the join, since an announced thread otherwise waits until
  // Avahi fails and the join would block with it.
  stop_signal.release();
  if (thread_.joinable()) thread_.join();
}

namespace {

// Used when starting the thread fails with an error value of 0, so the caller still gets a nonzero
// code.
constexpr std::int32_t kNoSystemCode = 31;

std::optional<platform::Ipv4Address> parse_dotted_ipv4(std::string_view text) {
  if (text.size() > 15) return std::nullopt;
  platform::Ipv4Address address{};
  std::size_t part = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view number = text.substr(0, dot);
    unsigned value = 0;
    if (number.empty() || number.size() > 3 || (number.size() > 1 && number[0] == '0')) return std::nullopt;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || value > 255) return std::nullopt;
    address[part++] = static_cast<std::uint8_t>(value);
    if (dot == std::string_view::npos) break;
    // Stops a text such as "1.2.3.4.5" before a fifth part is written past the four-byte array.
    if (part == 4) return std::nullopt;
    text.remove_prefix(dot + 1);
  }
  if (part != 4) return std::nullopt;
  return address;
}

// State of one Avahi session; the callbacks run with the threaded poll's lock held
// (or on the announcement thread itself, inside avahi_client_new).
struct AvahiSession {
  AnnouncementLink& link;
  const DnsSdServiceRequest& request;
  AvahiEntryGroup* group = nullptr;
  // Guarded by link.mutex:
  bool established = false;
  std::optional<std::int32_t> failure;

  void record(bool is_established, std::optional<std::int32_t> failed) {
    {
      std::lock_guard lock(link.mutex);
      if (is_established) established = true;
      // The first failure is kept, so a later one cannot replace the code that gets reported.
      if (failed && !failure) failure = failed;
    }
    link.wake.notify_all();
  }
  void fail(int code) { record(false, code); }

  void register_service(AvahiClient* client);
};

// Avahi reports the result of a commit here, later than the commit call itself. The states left to
// the default are steps on the way and change nothing.
void on_group_state(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
  auto* session = static_cast<AvahiSession*>(userdata);
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      session->record(true, std::nullopt);
      break;
    case AVAHI_ENTRY_GROUP_COLLISION:
      session->fail(AVAHI_ERR_COLLISION);
      break;
    case AVAHI_ENTRY_GROUP_FAILURE:
      session->fail(avahi_client_errno(avahi_entry_group_get_client(group)));
      break;
    default:
      break;
  }
}

void AvahiSession::register_service(AvahiClient* client) {
  // The group is created once and reused; after a reset it is empty and can take the service
  // again.
  if (group == nullptr) {
    group = avahi_entry_group_new(client, on_group_state, this);
    if (group == nullptr) return fail(avahi_client_errno(client));
  }
  // A group that already holds the service is left alone, so a repeated running state does not add
  // it twice.
  if (!avahi_entry_group_is_empty(group)) return;
  const std::string name = fmt::format("Corvanta-{}", request.identifier);
  const std::string tag = fmt::format("tag={}", request.identifier);
  // Avahi publishes the host's own address record; the service names no host.
  int result = avahi_entry_group_add_service(
      group, static_cast<AvahiIfIndex>(request.interface_index), AVAHI_PROTO_INET, AvahiPublishFlags{},
      name.c_str(), "_corvanta._tcp", nullptr, nullptr, request.port, "v=2", tag.c_str(), nullptr);
  // Adding only fills the group, and the commit starts publishing it. Both return a negative code
  // on failure, and a failed add skips the commit.
  if (result >= 0) result = avahi_entry_group_commit(group);
  if (result < 0) fail(result);
}

// Can run inside avahi_client_new, before that call has returned, so it works with the `client`
// argument and not with a stored pointer.
void on_client_state(AvahiClient* client, AvahiClientState state, void* userdata) {
  auto* session = static_cast<AvahiSession*>(userdata);
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      session->register_service(client);
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The daemon is renaming the host; the service registers again once it runs.
      if (session->group != nullptr) avahi_entry_group_reset(session->group);
      break;
    case AVAHI_CLIENT_FAILURE:
      session->fail(avahi_client_errno(client));
      break;
    case AVAHI_CLIENT_CONNECTING:
      break;
  }
}

void send_event(AnnouncementLink& link, BonjourEvent event) {
  // No wake-up is needed, because the receiving side polls the queue and does not wait on it.
  std::lock_guard lock(link.mutex);
  link.events.push_back(event);
}

struct ThreadedPollDeleter {
  void operator()(AvahiThreadedPoll* poll) const { avahi_threaded_poll_free(poll); }
};

void run_dns_sd_announcement(const DnsSdServiceRequest& request, AnnouncementLink& link) {
  // The client uses this poll, so it must be freed first; each path below frees the client before
  // the poll's owner goes out of scope.
  std::unique_ptr<AvahiThreadedPoll, ThreadedPollDeleter> poll(avahi_threaded_poll_new());
  if (!poll) return send_event(link, BonjourEvent::unavailable(AVAHI_ERR_NO_MEMORY));
  AvahiSession session{link, request, nullptr, false, std::nullopt};
  int error = 0;
  AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(poll.get()), AvahiClientFlags{},
                                         on_client_state, &session, &error);
  if (client == nullptr) return send_event(link, BonjourEvent::unavailable(error));
  // Until the poll is started no Avahi thread exists; afterwards callbacks may arrive at any time,
  // and the Avahi objects need the poll's lock.
  if (avahi_threaded_poll_start(poll.get()) < 0) {
    avahi_client_free(client);
    return send_event(link, BonjourEvent::unavailable(AVAHI_ERR_FAILURE));
  }

  std::optional<std::int32_t> failure;
  {
    std::unique_lock lock(link.mutex);
    // Avahi may already have called back by now. The condition is tested before sleeping, so an
    // earlier result is not missed.
    link.wake.wait(lock, [&] { return session.established || session.failure || link.stop_released; });
    // A stop that comes before the service is established skips the announced event, and the
    // outcome is then only withdrawn. If both are already true, announced is queued and withdrawn
    // follows.
    if (session.established && !session.failure) {
      link.events.push_back(BonjourEvent::announced());
      link.wake.wait(lock, [&] { return session.failure || link.stop_released; });
    }
    failure = session.failure;
  }

  BonjourEvent outcome = BonjourEvent::withdrawn();
  if (failure) {
    outcome = BonjourEvent::unavailable(*failure);
  } else {
    // link.mutex is no longer held here, and that matters: callbacks hold the poll's lock when
    // they take link.mutex, so taking the two in the opposite order could deadlock.
    avahi_threaded_poll_lock(poll.get());
    const int reset = session.group != nullptr ? avahi_entry_group_reset(session.group) : 0;
    avahi_threaded_poll_unlock(poll.get());
    if (reset < 0) outcome = BonjourEvent::unavailable(reset);
  }
  // Stopping joins the poll's thread, so no callback can run while the client is freed. It must be
  // called without the poll's lock.
  avahi_threaded_poll_stop(poll.get());
  avahi_client_free(client);  // frees the entry group with it
  // Queued last, so whoever reads the outcome knows that the Avahi session is already gone.
  send_event(link, outcome);
}

}  // namespace

namespace internal {

// The thread keeps its own copy of the request and a share of the link, so neither depends on the
// caller's lifetime. If the system cannot start a thread, the exception becomes an error code.
std::expected<BonjourRegistration, std::int32_t> start_dns_sd_thread(DnsSdServiceRequest request) {
  auto link = std::make_shared<AnnouncementLink>();
  try {
    std::thread thread([request = std::move(request), link] {
      // Linux allows 15 characters plus the terminating zero, and this name uses all 15; a longer
      // one would be rejected.
      pthread_setname_np(pthread_self(), "corvanta-dns-sd");
      run_dns_sd_announcement(request, *link);
    });
    return BonjourRegistration(BonjourStopSignal(link), BonjourEventReceiver(link), std::move(thread));
  } catch (const std::system_error& error) {
    const int code = error.code().value();
    return std::unexpected(code != 0 ? code : kNoSystemCode);
  }
}

}  // namespace internal

bool is_private_ipv4_host(std::string_view host) {
  auto address = parse_dotted_ipv4(host);
  return address && platform::is_private_ipv4(*address);
}

std::optional<std::string> dns_sd_identifier(std::string_view fingerprint, int protocol_version) {
  // The fingerprint must be 64 lower-case hex digits. Upper case is refused, because the text
  // itself is hashed and another spelling of the same key would give another identifier.
  if (protocol_version != kDnsSdProtocolVersion || fingerprint.size() != 64) return std::nullopt;
  for (char c : fingerprint) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  std::string input(kDnsSdIdentifierLabel);
  input.append(fingerprint);
  // Keeps the first 32 of the digest's 64 hex digits.
  return sha256_hex(input).substr(0, 32);
}

std::optional<std::string> dns_sd_host_name(std::string_view name) {
  // A DNS label holds at most 63 characters and may not begin or end with a hyphen.
  if (name.empty() || name.size() > 63 || name.front() == '-' || name.back() == '-') return std::nullopt;
  std::string lower;
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '-') return std::nullopt;
    // Only ASCII letters are lowered, so "My-PC" becomes "my-pc.local." whatever the locale.
    lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return lower + ".local.";
}

// Has three outcomes: a registration, an empty optional when this address or host is not one to
// announce, and an error code when the thread could not be started. The checks come first, so a
// refused request starts nothing.
std::expected<std::optional<BonjourRegistration>, std::int32_t> start_dns_sd_registration(
    const ReceiverUrlParts& url, std::uint16_t tls_port, std::string_view fingerprint,
    int protocol_version) {
  if (url.scheme != "https" || url.has_credentials || !(url.path.empty() || url.path == "/") ||
      url.has_query || url.has_fragment) {
    return std::nullopt;
  }
  // The port must be written in the URL and equal the TLS port; a URL that relies on the default
  // port is not announced.
  if (!url.port || *url.port != tls_port || tls_port == 0) return std::nullopt;
  if (!url.host) return std::nullopt;
  const auto address = parse_dotted_ipv4(*url.host);
  if (!address || !platform::is_private_ipv4(*address)) return std::nullopt;
  auto identifier = dns_sd_identifier(fingerprint, protocol_version);
  if (!identifier) return std::nullopt;
  // The private address must also belong to an active interface, whose index limits the
  // announcement to that network.
  const auto lan = platform::find_active_lan_interface(*address);
  if (!lan) return std::nullopt;
  // Avahi announces the host under its own record; the name must still be one the
  // local network can carry.
  const auto computer = platform::computer_host_name();
  if (!computer || !dns_sd_host_name(*computer)) return std::nullopt;

  auto started = internal::start_dns_sd_thread(
      DnsSdServiceRequest{std::move(*identifier), lan->row.interface_index, tls_port});
  if (!started) return std::unexpected(started.error());
  return std::optional<BonjourRegistration>(std::move(*started));
}

std::optional<BonjourRegistration> request_bonjour_registration(const ReceiverUrlParts& url,
                                                                std::uint16_t tls_port,
                                                                std::string_view fingerprint,
                                                                const ReceiverLogWriter& log) {
  auto started = start_dns_sd_registration(url, tls_port, fingerprint, kDnsSdProtocolVersion);
  if (!started) {
    log(bonjour_event_log_line(BonjourEvent::unavailable(started.error())));
    return std::nullopt;
  }
  // An empty optional means there was nothing to announce, and it passes without a log line.
  if (*started) log(state::LogLine("Bonjour discovery registration requested"));
  return std::move(*started);
}

void poll_bonjour_registration(std::optional<BonjourRegistration>& registration,
                               const ReceiverLogWriter& log) {
  if (!registration) return;
  // Takes at most one event per call, so several queued events need several calls.
  std::optional<BonjourEvent> event = registration->events.try_receive();
  if (!event) return;
  // Resetting joins the thread. The unavailable event is the last thing it sends, so the join is
  // short, and `event` is a separate copy that can still be logged afterwards.
  if (event->kind == BonjourEvent::Kind::unavailable) registration.reset();
  log(bonjour_event_log_line(*event));
}

void reannounce_bonjour(std::optional<BonjourRegistration>& registration, const ReceiverUrlParts& url,
                        std::uint16_t tls_port, std::string_view fingerprint,
                        const ReceiverLogWriter& log) {
  // Polling first clears a registration whose failure is the next queued event, so a new one can
  // be requested in the same call. One that remains is kept as it is.
  poll_bonjour_registration(registration, log);
  if (registration) return;
  if (auto requested = request_bonjour_registration(url, tls_port, fingerprint, log)) {
    registration.emplace(std::move(*requested));
  }
}

state::LogLine bonjour_event_log_line(const BonjourEvent& event) {
  switch (event.kind) {
    case BonjourEvent::Kind::announced:
      return state::LogLine("Bonjour discovery announced");
    case BonjourEvent::Kind::withdrawn:
      return state::LogLine("Bonjour discovery withdrawn");
    case BonjourEvent::Kind::unavailable:
      break;
  }
  // This code gets a longer text with steps for the user; other codes, such as a negative Avahi
  // error, are logged as the bare number.
  if (event.code == -65570) {
    return state::LogLine(
        "Bonjour discovery unavailable ({}): check macOS Local Network access, then reopen pairing or "
        "refresh the QR code",
        event.code);
  }
  return state::LogLine("Bonjour discovery unavailable ({})", event.code);
}

}  // namespace corvanta::native_receiver::runtime
