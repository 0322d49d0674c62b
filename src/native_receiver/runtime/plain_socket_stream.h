// A plain TCP connection as a ByteStream: the control listener's connections and
// the socket beneath a TLS stream. Owns the descriptor and closes it when released.
#pragma once

#include "native_receiver/runtime/byte_stream.h"
#include "platform/env.h"

namespace corvanta::native_receiver::runtime {

class PlainSocketStream : public ByteStream {
 public:
  explicit PlainSocketStream(platform::UniqueFd socket) : socket_(std::move(socket)) {}

  // A read that the socket's receive timeout (SO_RCVTIMEO) ends reports TimedOut.
  std::expected<std::size_t, platform::IoError> read(std::span<std::uint8_t> out) override;
  // Repeats interrupted and partial sends; never raises SIGPIPE.
  std::expected<void, platform::IoError> write_all(std::span<const std::uint8_t> data) override;
  std::expected<void, platform::IoError> flush() override { return {}; }
  std::expected<void, platform::IoError> set_read_timeout(std::chrono::milliseconds timeout) override;
  void shutdown_send() override;

  int fd() const { return socket_.get(); }

 private:
  platform::UniqueFd socket_;
};

// A socket receive or send timeout (SO_RCVTIMEO / SO_SNDTIMEO expired, which the
// system reports as EAGAIN): the kind TimedOut with the system's text.
platform::IoError socket_timeout_error(int os_code);

// The error of a failed recv or send: EAGAIN and EWOULDBLOCK become TimedOut.
platform::IoError socket_io_error(int os_code);

// SO_RCVTIMEO on any socket, the one a TLS session runs over included.
[[nodiscard]] std::expected<void, platform::IoError> set_socket_read_timeout(
    int fd, std::chrono::milliseconds timeout);

}  // namespace corvanta::native_receiver::runtime
