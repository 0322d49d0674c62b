// The plain byte stream of an accepted TCP connection (the control listener's).
// Owns the socket and closes it when destroyed.
#pragma once

#include "native_receiver/runtime/byte_stream.h"
#include "platform/env.h"

namespace corvanta::native_receiver::runtime {

class SocketStream final : public ByteStream {
 public:
  explicit SocketStream(platform::UniqueFd socket) : socket_(std::move(socket)) {}

  std::expected<std::size_t, platform::IoError> read(std::span<std::uint8_t> out) override;
  std::expected<void, platform::IoError> write_all(std::span<const std::uint8_t> data) override;
  std::expected<void, platform::IoError> flush() override { return {}; }

 private:
  platform::UniqueFd socket_;
};

// A socket receive or send timeout (SO_RCVTIMEO / SO_SNDTIMEO expired, which the
// system reports as EAGAIN): the kind TimedOut with the system's text.
platform::IoError socket_timeout_error(int os_code);

}  // namespace corvanta::native_receiver::runtime
