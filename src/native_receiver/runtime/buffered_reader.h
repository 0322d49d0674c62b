// The connection's read buffer: 8192 bytes over a ByteStream, made once per
// connection and kept for all its requests, so that bytes a client sends ahead
// of time stay here for the next request. Responses bypass it and go to the
// stream directly. Owned by the connection thread; borrows the stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "native_receiver/runtime/byte_stream.h"
#include "platform/io_error.h"

namespace corvanta::native_receiver::runtime {

class BufferedReader {
 public:
  static constexpr std::size_t kCapacity = 8192;

  explicit BufferedReader(ByteStream& stream);
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  // Buffered bytes first; otherwise one read of the stream. 0 means end of stream.
  [[nodiscard]] std::expected<std::size_t, platform::IoError> read(std::span<std::uint8_t> out);

  // Appends to `line` up to and including the first line feed, never more than
  // `max_bytes` bytes, stopping early at the end of the stream. Returns the count
  // appended. Interrupted reads are repeated; other errors end the call.
  [[nodiscard]] std::expected<std::size_t, platform::IoError> read_line(std::string& line,
                                                                      std::size_t max_bytes);

  // While a deadline is set (steady clock of platform::env()), every read of the
  // stream after it has passed fails with the kind TimedOut instead of reading.
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    deadline_ = deadline;
    pending_limit_.reset();
  }
  // Sets the deadline to `limit` after the first byte that is (or already was)
  // received from now on, so that waiting for that byte stays an idle wait.
  void start_deadline_at_next_byte(std::chrono::steady_clock::duration limit);
  bool deadline_passed() const;

  ByteStream& stream() { return stream_; }

 private:
  [[nodiscard]] std::expected<std::size_t, platform::IoError> read_stream(
      std::span<std::uint8_t> out);
  [[nodiscard]] std::expected<void, platform::IoError> fill();

  ByteStream& stream_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::optional<std::chrono::steady_clock::duration> pending_limit_;
};

}  // namespace corvanta::native_receiver::runtime
