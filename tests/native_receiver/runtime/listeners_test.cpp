/*
 * Drives the TLS and control listeners over real loopback sockets and checks what a peer sees and
 * what gets logged. Each test starts a listener on a port the kernel picks, then connects with raw
 * sockets, an in-process TLS client or the openssl command line, while one fixed handler answers
 * the requests. The fixture shares a stop flag, a replaceable TLS config and a mutex-guarded log
 * with the listeners. Listeners must be stopped and joined before the fixture goes away, since
 * their log callback points into it. The last test only formats addresses and needs no listener.
 */
#include "native_receiver/runtime/listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_command.h"

#include "native_receiver/runtime/openssl_support.h"
#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::runtime {
namespace {

using ::corvanta::testing::run_command;
using ::corvanta::testing::run_ok;

using ::testing::HasSubstr;
using ::testing::Not;
using platform::UniqueFd;
using namespace std::chrono_literals;

// The handler returns after this one reply, so clients here read until end of stream instead of
// parsing Content-Length.
constexpr std::string_view kReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
constexpr std::string_view kRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Reads one request head and answers it; a peer that sends nothing keeps the
// connection (and its slot) until it closes.
void fixed_reply_handler(ByteStream& stream, const ConnectionInfo&) {
  std::string received;
  std::uint8_t buffer[1024];
  // The search covers all bytes so far, so a blank line split across two reads is still found.
  while (received.find("\r\n\r\n") == std::string::npos) {
    auto n = stream.read(buffer);
    if (!n || *n == 0) return;
    received.append(reinterpret_cast<const char*>(buffer), *n);
  }
  (void)stream.write_all(std::span(reinterpret_cast<const std::uint8_t*>(kReply.data()), kReply.size()));
}

// From 127.0.0.<source_host>, so that a test can play several peer addresses.
UniqueFd connect_loopback(std::uint16_t port, std::uint8_t source_host = 1) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in source{};
  source.sin_family = AF_INET;
  // With source_host 2 this is 127.0.0.2. The source port stays 0, so the kernel picks one. A
  // failed bind or connect returns an empty UniqueFd, which callers detect with valid().
  source.sin_addr.s_addr = htonl((127u << 24) | source_host);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) return {};
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) return {};
  // Bounds each receive to five seconds, so a server that never answers or closes fails the test
  // instead of hanging it.
  timeval timeout{5, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// A TLS client connection that does not check the self-signed certificate.
class TlsClient {
 public:
  // A refused connection or failed handshake is not reported here; it only leaves connected()
  // false, which is what the limit tests look for. The && skips the handshake when there is no
  // socket.
  explicit TlsClient(std::uint16_t port, std::uint8_t source_host = 1)
      : socket_(connect_loopback(port, source_host)) {
    context_.reset(SSL_CTX_new(TLS_client_method()));
    ssl_.reset(SSL_new(context_.get()));
    SSL_set_fd(ssl_.get(), socket_.get());
    connected_ = socket_.valid() && SSL_connect(ssl_.get()) == 1;
  }
  bool connected() const { return connected_; }
  // Sends a request and returns whatever comes back until the server closes.
  std::string exchange() {
    SSL_write(ssl_.get(), kRequest.data(), static_cast<int>(kRequest.size()));
    std::string reply;
    char buffer[1024];
    int n;
    while ((n = SSL_read(ssl_.get(), buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
    return reply;
  }
  // A TLS close, a bare end of stream and a reset all make SSL_read return 0 or less.
  bool server_closed() {
    char byte;
    return SSL_read(ssl_.get(), &byte, 1) <= 0;
  }

 private:
  // SSL_set_fd does not take ownership, so the socket belongs to this member. Being declared
  // first, it is destroyed last, after the SSL object that uses it.
  UniqueFd socket_;
  SslCtxPtr context_;
  SslPtr ssl_;
  bool connected_ = false;
};

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto identity = load_or_create_tls_identity(temp_ / "tls", "receiver-listener-test", "127.0.0.1");
    ASSERT_OK(identity);
    fingerprint_ = identity->tls_public_key_sha256;
    tls_config_ = std::make_shared<SharedTlsServerConfig>(identity->server_config);
  }
  void TearDown() override { stop(); }

  // The callback captures the fixture and locks because lines can arrive while a test is reading
  // the log. log_mutex_ and log_ are declared after the listeners and so destroyed before them,
  // which is why TearDown has to join first.
  ListenerContext context() {
    return ListenerContext{stop_requested_, fixed_reply_handler, [this](const state::LogLine& line) {
                             std::lock_guard lock(log_mutex_);
                             log_.emplace_back(line.text());
                           }};
  }
  // Binds to port 0 and reads the chosen port back into the caller's field. A nonzero field later
  // tells stop() that there is a listener to wake.
  UniqueFd bound_socket(std::uint16_t& port) {
    auto fd = bind_tcp_listener({127, 0, 0, 1}, 0);
    EXPECT_OK(fd);
    port = *local_port(fd->get());
    EXPECT_OK(set_nonblocking(fd->get()));
    return std::move(*fd);
  }
  void start_tls() {
    auto started = start_tls_listener(bound_socket(tls_port_), context(), tls_config_);
    ASSERT_OK(started);
    tls_listener_.emplace(std::move(*started));
  }
  void start_control() {
    auto started = start_control_listener(bound_socket(control_port_), context());
    ASSERT_OK(started);
    control_listener_.emplace(std::move(*started));
  }
  // The flag goes first: a listener woken before it is set could go back to waiting, and join()
  // would block. One test calls this itself and TearDown calls it again, so every step has to bear
  // repeating.
  void stop() {
    stop_requested_->store(true);
    if (tls_port_ != 0) wake_listener(tls_port_);
    if (control_port_ != 0) wake_listener(control_port_);
    if (tls_listener_) tls_listener_->join();
    if (control_listener_) control_listener_->join();
  }
  // Matches a whole line, not a substring, and polls for about five seconds (100 times 50 ms). The
  // lock is dropped before each sleep so that listeners can append.
  bool wait_for_log(std::string_view line) {
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard lock(log_mutex_);
        if (std::find(log_.begin(), log_.end(), line) != log_.end()) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // -ign_eof keeps the client open after printf's input ends, so the reply is still read; the
  // server's close then ends it. Alerts go to stderr, hence 2>&1.
  std::string s_client(std::string_view options) {
    return run_command(fmt::format(
        "printf 'GET / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n' | timeout 20 openssl s_client "
        "-connect 127.0.0.1:{} -ign_eof {} 2>&1",
        tls_port_, options));
  }

  testing::TempDir temp_;
  std::string fingerprint_;
  std::shared_ptr<SharedTlsServerConfig> tls_config_;
  std::shared_ptr<std::atomic<bool>> stop_requested_ = std::make_shared<std::atomic<bool>>(false);
  std::uint16_t tls_port_ = 0;
  std::uint16_t control_port_ = 0;
  std::optional<ListenerThread> tls_listener_;
  std::optional<ListenerThread> control_listener_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(ListenerTest, OpensslClientCompletesTls12AndTls13AndIsRefusedTls11) {
  start_tls();
  const std::string tls12 = s_client("-tls1_2");
  EXPECT_THAT(tls12, HasSubstr("Protocol  : TLSv1.2"));
  EXPECT_THAT(tls12, HasSubstr("HTTP/1.1 200 OK"));
  const std::string tls13 = s_client("-tls1_3");
  EXPECT_THAT(tls13, HasSubstr("TLSv1.3"));
  EXPECT_THAT(tls13, HasSubstr("HTTP/1.1 200 OK"));
  // The client is allowed every old cipher, so the refusal is the server's.
  const std::string tls11 = s_client("-tls1_1 -cipher DEFAULT@SECLEVEL=0");
  EXPECT_THAT(tls11, Not(HasSubstr("HTTP/1.1 200 OK")));
  // An alert shows that the server answered with a refusal and did not just drop the connection.
  EXPECT_THAT(tls11, HasSubstr("alert"));
  EXPECT_TRUE(wait_for_log("tls_connection_accepted"));
  EXPECT_TRUE(wait_for_log("tls_handshake_succeeded"));
  EXPECT_TRUE(wait_for_log("tls_handshake_failed io_kind=InvalidData"));
}

TEST_F(ListenerTest, ServedPublicKeyMatchesTheFingerprintAcrossAReload) {
  // Hashes the last 65 bytes of the DER public key. cut keeps the 64 hex digits of the SHA-256 and
  // drops the file name column; its newline is why the expected value ends in one.
  const std::string pipeline =
      "openssl s_client -connect 127.0.0.1:{} </dev/null 2>/dev/null | openssl x509 -pubkey -noout | "
      "openssl pkey -pubin -outform DER | tail -c 65 | sha256sum | cut -c1-64";
  start_tls();
  EXPECT_EQ(run_command(fmt::format(fmt::runtime(pipeline), tls_port_)), fingerprint_ + "\n");

  // A reload from the same key file serves a new certificate with the same key.
  auto key = load_tls_private_key(tls_private_key_path(temp_ / "tls", "receiver-listener-test"));
  ASSERT_OK(key);
  auto reloaded = build_tls_identity(std::move(*key), "localhost");
  ASSERT_OK(reloaded);
  EXPECT_EQ(reloaded->tls_public_key_sha256, fingerprint_);
  // The listener keeps running; the next connection must still yield the same fingerprint.
  tls_config_->replace(reloaded->server_config);
  EXPECT_EQ(run_command(fmt::format(fmt::runtime(pipeline), tls_port_)), fingerprint_ + "\n");
}

// One address gets 16 of the 24 slots; the 17th from it is turned away like the 25th.
TEST_F(ListenerTest, TwentyFifthConnectionIsTurnedAwayUntilASlotFrees) {
  start_tls();
  std::vector<std::unique_ptr<TlsClient>> held;
  for (std::size_t i = 0; i < kTlsConnectionLimit; ++i) {
    const std::uint8_t source = i < kTlsConnectionsPerPeerLimit ? 1 : 2;
    held.push_back(std::make_unique<TlsClient>(tls_port_, source));
    ASSERT_TRUE(held.back()->connected()) << i;
    // At i = 15 eight slots are still free, so only the per-address limit can refuse this one.
    if (i + 1 == kTlsConnectionsPerPeerLimit) {
      EXPECT_FALSE(TlsClient(tls_port_, 1).connected());
    }
  }
  EXPECT_FALSE(TlsClient(tls_port_, 3).connected());

  held.pop_back();  // one of 127.0.0.2's
  bool admitted = false;
  // The slot frees only once the server notices the close, so admission is retried, with up to 2.5
  // seconds of sleeping.
  for (int attempt = 0; attempt < 50 && !admitted; ++attempt) {
    TlsClient next(tls_port_, 3);
    admitted = next.connected() && next.exchange().starts_with("HTTP/1.1 200 OK");
    if (!admitted) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(admitted);
}

TEST_F(ListenerTest, StopShutsOpenConnectionsJoinsAndReleasesThePort) {
  start_tls();
  start_control();
  TlsClient idle(tls_port_);
  ASSERT_TRUE(idle.connected());
  UniqueFd plain = connect_loopback(control_port_);
  ASSERT_TRUE(plain.valid());

  stop();
  EXPECT_TRUE(tls_listener_->finished());
  EXPECT_TRUE(control_listener_->finished());
  EXPECT_TRUE(idle.server_closed());
  char byte;
  EXPECT_LE(::recv(plain.get(), &byte, 1, 0), 0) << "closed, or reset when it was never accepted";
  // Binding the same ports again works only if the listening sockets are really closed.
  EXPECT_OK(bind_tcp_listener({127, 0, 0, 1}, tls_port_));
  EXPECT_OK(bind_tcp_listener({127, 0, 0, 1}, control_port_));
}

TEST_F(ListenerTest, ControlListenerServesPlainHttpAndAdmitsTwelve) {
  start_control();
  std::vector<UniqueFd> held;
  // These send nothing, so each handler waits in its read and keeps its slot.
  for (std::size_t i = 0; i < kControlConnectionLimit; ++i) held.push_back(connect_loopback(control_port_));
  UniqueFd refused = connect_loopback(control_port_);
  char byte;
  // The kernel completes the connect even when the listener is full, so refusal shows up as end of
  // stream, not as a connect error.
  EXPECT_EQ(::recv(refused.get(), &byte, 1, 0), 0) << "closed at once";

  // A connection admitted earlier is still served while the listener is full.
  ASSERT_EQ(::send(held[0].get(), kRequest.data(), kRequest.size(), 0), static_cast<ssize_t>(kRequest.size()));
  std::string reply;
  char buffer[256];
  ssize_t n;
  while ((n = ::recv(held[0].get(), buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(reply, kReply);
}

TEST_F(ListenerTest, PlainHttpOnTheTlsPortIsAFailedHandshake) {
  start_tls();
  UniqueFd plain = connect_loopback(tls_port_);
  ASSERT_EQ(::send(plain.get(), kRequest.data(), kRequest.size(), 0), static_cast<ssize_t>(kRequest.size()));
  EXPECT_TRUE(wait_for_log("tls_handshake_failed io_kind=InvalidData"));
}

TEST(PeerAddress, Ipv4MappedAddressesBecomeIpv4) {
  sockaddr_storage storage{};
  auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(50000);
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:192.168.1.20", &v6.sin6_addr), 1);
  EXPECT_EQ(format_peer_address(storage), "192.168.1.20:50000");
  // Not an IPv4-mapped address, so it stays IPv6, with brackets to keep its colons apart from the
  // port's.
  ASSERT_EQ(::inet_pton(AF_INET6, "fe80::1", &v6.sin6_addr), 1);
  EXPECT_EQ(format_peer_address(storage), "[fe80::1]:50000");
  // Reuses the same storage, so the family must be rewritten along with the port and address.
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  v4.sin_family = AF_INET;
  v4.sin_port = htons(8765);
  ASSERT_EQ(::inet_pton(AF_INET, "10.0.0.7", &v4.sin_addr), 1);
  EXPECT_EQ(format_peer_address(storage), "10.0.0.7:8765");
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
