// An in-memory ByteStream for connection tests: reads come from a script of byte
// pieces and errors, writes are collected.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <variant>

#include "native_receiver/runtime/byte_stream.h"

namespace corvanta::testing {

// Works through a queue from front to back: read() takes from its head, add() and add_error()
// append to its tail. An exhausted queue reads as end of stream, yet pieces added later are still
// handed out.
class MemoryStream : public native_receiver::runtime::ByteStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string input) { add(std::move(input)); }

  // Bytes handed out by later reads (at most one piece per read).
  void add(std::string bytes) { script_.emplace_back(std::move(bytes)); }
  // One read fails with this error.
  void add_error(platform::IoError error) { script_.emplace_back(std::move(error)); }

  std::expected<std::size_t, platform::IoError> read(std::span<std::uint8_t> out) override {
    // Records the room the caller offered, not the bytes delivered, and does so even when the read
    // fails or finds the end.
    largest_read_ = std::max(largest_read_, out.size());
    while (!script_.empty()) {
      auto& front = script_.front();
      if (auto* error = std::get_if<platform::IoError>(&front)) {
        // Copied first, because pop_front() destroys the element that `error` points to.
        auto copy = *error;
        script_.pop_front();
        return std::unexpected(copy);
      }
      auto& bytes = std::get<std::string>(front);
      // A used-up or empty piece is skipped, since returning 0 for it would look like end of
      // stream.
      if (bytes.empty()) {
        script_.pop_front();
        continue;
      }
      // With room for 3 bytes, "hello" comes out as "hel" and then "lo"; the second read does not
      // go on into the next piece.
      const std::size_t n = std::min(out.size(), bytes.size());
      std::copy_n(bytes.begin(), n, out.begin());
      bytes.erase(0, n);
      return n;
    }
    return 0;
  }
  std::expected<void, platform::IoError> write_all(std::span<const std::uint8_t> data) override {
    // Fails before appending, so output() holds just the bytes of successful writes.
    if (fail_writes_) return std::unexpected(platform::io_error_custom(platform::IoErrorKind::BrokenPipe, "broken pipe"));
    output_.append(data.begin(), data.end());
    return {};
  }
  std::expected<void, platform::IoError> flush() override { return {}; }
  void shutdown_send() override { shut_down_ = true; }

  const std::string& output() const { return output_; }
  std::size_t largest_read() const { return largest_read_; }
  bool shut_down() const { return shut_down_; }
  void fail_writes() { fail_writes_ = true; }

 private:
  std::deque<std::variant<std::string, platform::IoError>> script_;
  std::string output_;
  std::size_t largest_read_ = 0;
  bool shut_down_ = false;
  bool fail_writes_ = false;
};

}  // namespace corvanta::testing
