// A connection's byte stream, so that one HTTP/1.1 loop serves TLS and plain
// connections alike. Owned by the connection thread for the connection's life.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "platform/io_error.h"

namespace corvanta::native_receiver::runtime {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads at least one byte; 0 means the peer closed the stream. A read that times
  // out reports the kind TimedOut (or WouldBlock, which callers treat alike).
  [[nodiscard]] virtual std::expected<std::size_t, platform::IoError> read(
      std::span<std::uint8_t> out) = 0;
  // Writes every byte or fails.
  [[nodiscard]] virtual std::expected<void, platform::IoError> write_all(
      std::span<const std::uint8_t> data) = 0;
  [[nodiscard]] virtual std::expected<void, platform::IoError> flush() = 0;

  // Sets how long one read may wait for data. Streams without a socket accept and ignore it.
  [[nodiscard]] virtual std::expected<void, platform::IoError> set_read_timeout(
      std::chrono::milliseconds /*timeout*/) {
    return {};
  }
  // Ends the connection politely: a TLS stream queues and flushes its close alert,
  // then the sending direction of the socket is shut down. Failures are ignored.
  virtual void close_notify() {}
  virtual void shutdown_send() {}
};

}  // namespace corvanta::native_receiver::runtime
