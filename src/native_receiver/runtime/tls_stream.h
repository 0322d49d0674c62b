// A TLS server connection over an accepted, blocking socket: the handshake and the
// byte stream the HTTP/1.1 loop reads and writes. Owns the socket and the TLS
// session; sends close_notify and closes the socket when destroyed.
#pragma once

#include <expected>
#include <string>

#include "native_receiver/runtime/byte_stream.h"
#include "native_receiver/runtime/tls_identity.h"
#include "platform/env.h"

namespace corvanta::native_receiver::runtime {

class TlsStream final : public ByteStream {
 public:
  // Fails (with OpenSSL's text) when the configuration cannot make a session.
  [[nodiscard]] static std::expected<TlsStream, std::string> create(const TlsServerConfig& config,
                                                                     platform::UniqueFd socket);
  TlsStream(TlsStream&&) noexcept = default;
  TlsStream& operator=(TlsStream&&) noexcept = default;
  ~TlsStream() override;

  // Runs the server handshake under the socket's timeouts. A peer that speaks no
  // TLS or fails the negotiation is InvalidData; a timeout is TimedOut.
  [[nodiscard]] std::expected<void, platform::IoError> handshake();

  std::expected<std::size_t, platform::IoError> read(std::span<std::uint8_t> out) override;
  std::expected<void, platform::IoError> write_all(std::span<const std::uint8_t> data) override;
  std::expected<void, platform::IoError> flush() override { return {}; }
  std::expected<void, platform::IoError> set_read_timeout(std::chrono::milliseconds timeout) override;
  // Sends the close alert once, when the session is still sound; failures ignored.
  void close_notify() override;
  void shutdown_send() override;

 private:
  TlsStream(platform::UniqueFd socket, SslPtr ssl) : socket_(std::move(socket)), ssl_(std::move(ssl)) {}
  platform::IoError last_error(int result);

  platform::UniqueFd socket_;  // outlives ssl_, which only borrows it
  SslPtr ssl_;
  bool established_ = false;   // handshake done and no fatal error since
};

}  // namespace corvanta::native_receiver::runtime
