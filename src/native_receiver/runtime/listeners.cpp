/*
 * Runs the accept loops behind the TLS and control listeners, together with the socket setup they
 * need. start_tls_listener and start_control_listener each fill a ListenerSpec with limits and a
 * prepare function, and start_listener moves it to a new thread that runs run_listener. For an
 * accepted socket that loop checks the stop flag, sets socket options, asks admission for a share,
 * has prepare build the connection's body and runs the body on a thread of its own. The stop flag
 * is shared by loops and connections; each loop alone owns its list of open connections, so that
 * list needs no lock.
 */
#include "native_receiver/runtime/listeners.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include "native_receiver/runtime/connection_admission.h"
#include "native_receiver/runtime/plain_socket_stream.h"
#include "native_receiver/runtime/tls_stream.h"

namespace corvanta::native_receiver::runtime {
namespace {

using platform::IoError;
using platform::UniqueFd;

// Also bounds how long an idle loop takes to see the stop flag when wake_listener does not reach
// it.
constexpr int kAcceptPauseMs = 50;

// Call it directly after the failed system call. In a return statement errno is read before the
// local UniqueFd closes its descriptor, so the close cannot overwrite it.
std::unexpected<IoError> last_system_error() { return std::unexpected(platform::io_error_from_errno(errno)); }

// Errors that concern one pending connection or a passing shortage of descriptors
// or memory: the listener pauses and goes on.
bool is_transient_accept_error(int code) {
  switch (code) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names have one value, a second case label for it would not compile.
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNRESET:
    case ECONNABORTED:
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    // Anything else, such as EBADF or EINVAL, would fail again on each try, so the loop ends.
    default:
      return false;
  }
}

void pause_after_accept_error(int listen_fd, int code) {
  if (code == EAGAIN || code == EWOULDBLOCK) {
    // Wakes at once for a new connection, else after the pause to look at the stop flag.
    pollfd waiting{listen_fd, POLLIN, 0};
    ::poll(&waiting, 1, kAcceptPauseMs);
  } else {
    // With EMFILE the refused connection stays in the queue and poll would report it at once, so
    // only a real sleep keeps the loop from spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptPauseMs));
  }
}

// One admitted connection as the listener thread sees it. The thread must be joined before the
// entry is destroyed, since destroying a joinable std::thread ends the process.
struct OpenConnection {
  UniqueFd duplicate;  // to shut the connection down from the listener
  std::thread thread;
  // Set by the connection thread as its last step, so that the listener can tell without blocking
  // whether a join will be short.
  std::shared_ptr<std::atomic<bool>> done;
};

// Removes by moving the last entry into the gap, so order is not kept. With A finished and B, C
// running, C takes A's place and i stays 0, so that C is looked at next.
void reap_finished_connections(std::vector<OpenConnection>& connections) {
  std::size_t i = 0;
  while (i < connections.size()) {
    if (!connections[i].done->load()) {
      ++i;
      continue;
    }
    OpenConnection finished = std::move(connections[i]);
    // The test avoids moving the last entry onto itself.
    if (i + 1 != connections.size()) connections[i] = std::move(connections.back());
    connections.pop_back();
    finished.thread.join();
  }
}

// Shuts every connection down before joining the first, so that they all wind down at the same
// time. Shutdown acts on the socket behind the duplicate, so a thread blocked in recv on its own
// descriptor wakes too.
void shutdown_open_connections(std::vector<OpenConnection>& connections) {
  for (OpenConnection& c : connections) ::shutdown(c.duplicate.get(), SHUT_RDWR);
  while (!connections.empty()) {
    connections.back().thread.join();
    connections.pop_back();
  }
}

using ConnectionBody = std::move_only_function<void()>;

// What sets the two listeners apart; run_listener itself is the same for both.
struct ListenerSpec {
  std::size_t limit;
  std::size_t per_peer_limit;
  std::string_view stopped_event;
  // Called on the listener thread for each admitted connection; the body it returns
  // runs on the connection's own thread and may keep `context`, which outlives it.
  std::function<ConnectionBody(const ListenerContext& context, UniqueFd socket, std::string peer)> prepare;
};

// Needs a nonblocking listener: accept4 then returns EAGAIN when nobody waits, which brings the
// loop back to the stop flag. A blocking one would look at the flag only after the next
// connection.
void run_listener(UniqueFd listener, const ListenerContext& context, const ListenerSpec& spec) {
  // Made per loop, so TLS and control connections never count against each other.
  auto admission = ConnectionAdmission::create(spec.limit, spec.per_peer_limit);
  std::vector<OpenConnection> connections;
  while (!context.stop_requested->load()) {
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
    if (fd < 0) {
      // Saved at once, because the calls below may change errno.
      const int code = errno;
      if (is_transient_accept_error(code)) {
        // EAGAIN comes here too, so an idle listener still joins finished threads and closes their
        // duplicates about every 50 ms. Until its duplicate is closed, a connection's socket is
        // not fully released.
        reap_finished_connections(connections);
        pause_after_accept_error(listener.get(), code);
        continue;
      }
      context.log(state::LogLine("{} io_kind={}", state::log_text(spec.stopped_event),
                                 state::log_text(platform::io_error_kind_name(platform::io_error_kind_from_errno(code)))));
      break;
    }
    // Owns the descriptor from here on, so each early exit below closes it.
    UniqueFd socket(fd);
    // Drops the connection made by wake_listener, and any client that came in after the stop,
    // before it takes a share or a thread.
    if (context.stop_requested->load()) break;
    configure_accepted_socket(fd);
    std::string peer_address = format_peer_address(peer);
    std::optional<ConnectionAdmission::Share> share = admission->try_admit(peer_address);
    if (!share) continue;  // closed without a reply
    UniqueFd duplicate(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    // Without a duplicate the listener could not interrupt this connection at the end and might
    // wait long in join, so it is refused.
    if (!duplicate.valid()) {
      ::shutdown(fd, SHUT_RDWR);
      continue;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    ConnectionBody body = spec.prepare(context, std::move(socket), std::move(peer_address));
    try {
      std::thread thread([body = std::move(body), share = std::move(share), done]() mutable {
        try {
          body();
        } catch (...) {
          // A connection that failed ends alone; the listener and the others go on.
        }
        // The share goes back before done is set: once the listener sees done, the slot is already
        // free.
        share->release();
        done->store(true);
      });
      connections.push_back({std::move(duplicate), std::move(thread), std::move(done)});
    } catch (const std::system_error&) {
      // No thread for this one connection: it is dropped (its socket closes and its
      // share is given back with the body), and the listener keeps serving.
    }
    reap_finished_connections(connections);
  }
  shutdown_open_connections(connections);
}

// The thread's closure owns the socket, context and spec. Connection bodies may refer to that
// context because run_listener joins their threads before the closure goes away.
std::expected<ListenerThread, std::string> start_listener(UniqueFd socket, ListenerContext context,
                                                          ListenerSpec spec, std::string_view name) {
  ignore_sigpipe();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([socket = std::move(socket), context = std::move(context),
                        spec = std::move(spec), finished]() mutable {
      try {
        run_listener(std::move(socket), context, spec);
      } catch (...) {
      }
      // Set after a normal end and after an exception alike, so ListenerThread::finished covers
      // both.
      finished->store(true);
    });
    return ListenerThread(std::move(thread), std::move(finished));
  } catch (const std::system_error& error) {
    return std::unexpected(fmt::format("unable to start {} listener thread: {}", name, error.what()));
  }
}

}  // namespace

std::expected<UniqueFd, IoError> bind_tcp_listener(const platform::Ipv4Address& address,
                                                   std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return last_system_error();
  int on = 1;
  // Must come before bind; it lets a restarted receiver take the port while old connections still
  // sit in TIME_WAIT.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return last_system_error();
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  // The address bytes are already in network order and are copied as they stand; only the port
  // needs htons.
  std::memcpy(&local.sin_addr.s_addr, address.data(), address.size());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return last_system_error();
  if (::listen(fd.get(), SOMAXCONN) != 0) return last_system_error();
  return fd;
}

std::expected<void, IoError> set_nonblocking(int fd) {
  // The present flags are read first so that adding O_NONBLOCK keeps the others.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return last_system_error();
  return {};
}

std::expected<void, IoError> set_ip_ttl(int fd, int ttl) {
  if (::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) return last_system_error();
  return {};
}

// Call after bind: when port 0 was asked for, this is how the port the system chose becomes known.
std::expected<std::uint16_t, IoError> local_port(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return last_system_error();
  if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
  return std::unexpected(platform::io_error_from_errno(EAFNOSUPPORT));
}

// Set the stop flag first; otherwise the loop treats this connection as an ordinary client. The
// descriptor closes on return.
void wake_listener(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target);
}

// The setting holds for the whole process, and call_once lets each listener start ask for it.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
  });
}

void configure_accepted_socket(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  // The time-outs below work only on a blocking socket; a nonblocking one would return EAGAIN at
  // once, which socket_io_error reports as a time-out.
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // The same 15 seconds as kIdleReadTimeout in http_connection.h; change both together.
  timeval receive{15, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
  // Limits each wait in send, not a whole reply, so a long transfer may go on while the peer keeps
  // reading.
  timeval send{60, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
}

std::string format_peer_address(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, ntohs(v4.sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    const std::uint16_t port = ntohs(v6.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
      return fmt::format("{}:{}", text, port);
    }
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return fmt::format("[{}]:{}", text, port);
  }
  return "unknown";
}

// The handshake is part of the body, not of prepare, so a slow client holds up its own thread and
// not the accept loop. The handler runs only after a successful handshake.
std::expected<ListenerThread, std::string> start_tls_listener(
    UniqueFd socket, ListenerContext context, std::shared_ptr<const SharedTlsServerConfig> tls_config) {
  ListenerSpec spec{
      kTlsConnectionLimit, kTlsConnectionsPerPeerLimit, "tls_listener_stopped",
      [tls_config](const ListenerContext& shared, UniqueFd socket, std::string peer) -> ConnectionBody {
        // The configuration current at accept time stays with the connection.
        return [&shared, config = tls_config->current(), socket = std::move(socket),
                peer = std::move(peer)]() mutable {
          shared.log(state::LogLine("tls_connection_accepted"));
          auto stream = TlsStream::create(*config, std::move(socket));
          if (!stream) {
            shared.log(state::LogLine("tls_handshake_failed io_kind=server-config"));
            return;
          }
          if (auto handshake = stream->handshake(); !handshake) {
            shared.log(state::LogLine("tls_handshake_failed io_kind={}",
                                      state::log_text(platform::io_error_kind_name(handshake.error().kind))));
            return;
          }
          shared.log(state::LogLine("tls_handshake_succeeded"));
          shared.handler(*stream, ConnectionInfo{std::move(peer), *shared.stop_requested});
        };
      }};
  return start_listener(std::move(socket), std::move(context), std::move(spec), "TLS");
}

std::expected<ListenerThread, std::string> start_control_listener(UniqueFd socket,
                                                                  ListenerContext context) {
  // Both limits are equal, so one peer may take all the control slots.
  ListenerSpec spec{kControlConnectionLimit, kControlConnectionLimit, "control_listener_stopped",
                    [](const ListenerContext& shared, UniqueFd socket, std::string peer) -> ConnectionBody {
                      return [&shared, socket = std::move(socket), peer = std::move(peer)]() mutable {
                        PlainSocketStream stream(std::move(socket));
                        shared.handler(stream, ConnectionInfo{std::move(peer), *shared.stop_requested});
                      };
                    }};
  return start_listener(std::move(socket), std::move(context), std::move(spec), "control");
}

}  // namespace corvanta::native_receiver::runtime
