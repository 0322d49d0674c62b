/*
 * Serves reads and lines from a fixed buffer and goes to the stream only when that buffer is
 * empty. The unread bytes lie between begin_ and end_, and equal values mean none are left. Stream
 * reads pass through read_stream, which enforces the deadline and starts a pending one when the
 * first byte arrives.
 */
#include "native_receiver/runtime/buffered_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/env.h"

namespace corvanta::native_receiver::runtime {

using platform::IoError;
using platform::IoErrorKind;

BufferedReader::BufferedReader(ByteStream& stream) : stream_(stream), buffer_(kCapacity) {}

bool BufferedReader::deadline_passed() const {
  return deadline_.has_value() && platform::env().steady_now() > *deadline_;
}

void BufferedReader::start_deadline_at_next_byte(std::chrono::steady_clock::duration limit) {
  // The old deadline is dropped first, so the wait for the next byte is not cut short by it.
  deadline_.reset();
  pending_limit_ = limit;
  // Bytes already buffered count as the first byte. set_deadline also clears pending_limit_, so it
  // has to come after the assignment above.
  if (begin_ != end_) set_deadline(platform::env().steady_now() + limit);
}

std::expected<std::size_t, IoError> BufferedReader::read_stream(std::span<std::uint8_t> out) {
  if (deadline_passed()) {
    return std::unexpected(platform::io_error_custom(IoErrorKind::TimedOut, "request timed out"));
  }
  auto got = stream_.read(out);
  // Happens once per pending limit, because set_deadline clears it; later bytes do not extend the
  // deadline.
  if (pending_limit_ && got && *got > 0) set_deadline(platform::env().steady_now() + *pending_limit_);
  return got;
}

std::expected<void, IoError> BufferedReader::fill() {
  // Overwrites the buffer from its start, so it may be called only when no unread bytes remain. An
  // error leaves both positions equal, and the buffer stays empty.
  auto got = read_stream(buffer_);
  if (!got) return std::unexpected(std::move(got.error()));
  begin_ = 0;
  end_ = *got;
  return {};
}

std::expected<std::size_t, IoError> BufferedReader::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (begin_ == end_) {
    // A large read gains nothing from the buffer.
    if (out.size() >= kCapacity) return read_stream(out);
    auto filled = fill();
    if (!filled) return std::unexpected(std::move(filled.error()));
    if (end_ == 0) return 0;
  }
  const std::size_t n = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buffer_.data() + begin_, n);
  begin_ += n;
  return n;
}

std::expected<std::size_t, IoError> BufferedReader::read_line(std::string& line,
                                                              std::size_t max_bytes) {
  std::size_t appended = 0;
  while (appended < max_bytes) {
    if (begin_ == end_) {
      auto filled = fill();
      if (!filled) {
        if (filled.error().kind == IoErrorKind::Interrupted) continue;
        return std::unexpected(std::move(filled.error()));
      }
      if (end_ == 0) break;
    }
    // Looks no further than the caller's maximum, so bytes beyond it stay buffered.
    const std::size_t available = std::min(end_ - begin_, max_bytes - appended);
    const auto* start = buffer_.data() + begin_;
    const auto* newline = static_cast<const std::uint8_t*>(std::memchr(start, '\n', available));
    const std::size_t take = newline != nullptr ? static_cast<std::size_t>(newline - start) + 1 : available;
    line.append(reinterpret_cast<const char*>(start), take);
    begin_ += take;
    appended += take;
    if (newline != nullptr) break;
  }
  return appended;
}

}  // namespace corvanta::native_receiver::runtime
