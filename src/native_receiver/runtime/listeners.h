// The receiver's two accept loops, each on a thread of its own: the TLS listener
// (at most 24 live connections, 16 from one address) and the plain control listener on 127.0.0.1 (at
// most 12). Every admitted connection gets a thread; the listener joins finished
// ones as it goes and, when it ends, shuts down and joins every open one.
//
// The lifecycle binds the sockets (bind_tcp_listener, set_nonblocking, set_ip_ttl,
// local_port), starts both listeners, and stops them by setting the shared stop
// flag, calling wake_listener for each port and joining the ListenerThreads.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <sys/socket.h>

#include "native_receiver/runtime/byte_stream.h"
#include "native_receiver/runtime/receiver_log_writer.h"
#include "native_receiver/runtime/tls_identity.h"
#include "platform/env.h"
#include "platform/network_interfaces.h"

namespace corvanta::native_receiver::runtime {

inline constexpr std::size_t kTlsConnectionLimit = 24;
// One peer address may hold no more of the TLS slots than this, so that a phone
// can still connect while another source keeps its connections open.
inline constexpr std::size_t kTlsConnectionsPerPeerLimit = 16;
inline constexpr std::size_t kControlConnectionLimit = 12;

struct ConnectionInfo {
  std::string peer_address;  // "192.168.1.20:50000", or "[fe80::1]:50000"
  const std::atomic<bool>& stop_requested;
};

// Serves one connection (the HTTP/1.1 loop); runs on the connection's thread and
// must be callable from many threads at once. The stream is closed when it returns.
using ConnectionHandler = std::function<void(ByteStream&, const ConnectionInfo&)>;

// What a listener shares with the receiver; the listener keeps its own copy until
// its last connection thread has been joined.
struct ListenerContext {
  std::shared_ptr<const std::atomic<bool>> stop_requested;
  ConnectionHandler handler;
  ReceiverLogWriter log;
};

// A running listener thread. Requires: the stop flag is set (and the listener woken)
// before join() or destruction, which wait for the thread.
class ListenerThread {
 public:
  ListenerThread(std::thread thread, std::shared_ptr<std::atomic<bool>> finished)
      : thread_(std::move(thread)), finished_(std::move(finished)) {}
  ListenerThread(ListenerThread&&) noexcept = default;
  ListenerThread& operator=(ListenerThread&&) noexcept = default;
  ~ListenerThread() { join(); }

  // True once the accept loop has returned (stop flag, fatal accept error).
  bool finished() const { return finished_->load(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> finished_;
};

// A TCP socket bound to `address:port` with SO_REUSEADDR, listening; port 0 lets the
// system choose.
[[nodiscard]] std::expected<platform::UniqueFd, platform::IoError> bind_tcp_listener(
    const platform::Ipv4Address& address, std::uint16_t port);
[[nodiscard]] std::expected<void, platform::IoError> set_nonblocking(int fd);
[[nodiscard]] std::expected<void, platform::IoError> set_ip_ttl(int fd, int ttl);
[[nodiscard]] std::expected<std::uint16_t, platform::IoError> local_port(int fd);

// Connects once to 127.0.0.1:port and closes at once, so that a listener waiting for
// a connection looks at its stop flag. Failures are ignored.
void wake_listener(std::uint16_t port);

// SIGPIPE would end the process when a peer goes away mid-write; errors are values.
void ignore_sigpipe();

// Blocking mode, TCP_NODELAY, 15 s receive and 60 s send timeouts; failures ignored.
void configure_accepted_socket(int fd);

// The peer address text; an IPv4-mapped IPv6 address becomes its IPv4 address.
std::string format_peer_address(const sockaddr_storage& address);

// Start the accept loops. The socket must be a listening, nonblocking socket; the
// listener owns it and closes it when it ends. Fails only when the thread cannot be
// created: "unable to start TLS listener thread: {}" / "unable to start control
// listener thread: {}".
[[nodiscard]] std::expected<ListenerThread, std::string> start_tls_listener(
    platform::UniqueFd socket, ListenerContext context,
    std::shared_ptr<const SharedTlsServerConfig> tls_config);
[[nodiscard]] std::expected<ListenerThread, std::string> start_control_listener(
    platform::UniqueFd socket, ListenerContext context);

}  // namespace corvanta::native_receiver::runtime
