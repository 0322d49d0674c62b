// The routines that read a request from the connection's buffered reader: a
// line reader with a byte limit, an exact reader, the reader of a body of
// declared length with its progress lines, and the chunked-body decoder. Each
// returns what it read or the ApiError that becomes the error reply.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "native_receiver/api/api_error.h"
#include "native_receiver/runtime/buffered_reader.h"
#include "native_receiver/state/log_line.h"

namespace corvanta::native_receiver::runtime {

// Writes one line to the receiver log (dropping it when the log cannot be
// written); must be callable from the connection's thread.
using ReceiverLogSink = std::function<void(const state::LogLine&)>;

// Overall time for a body: a body of declared length (checked after each read
// that timed out) and a chunked body (checked before each read).
inline constexpr std::chrono::seconds kBodyReadTimeLimit{300};

// 408 "request timed out".
[[nodiscard]] api::ApiError request_timed_out();

// Reads one line, its line feed included, into `line` (emptied first). Returns the
// bytes read, 0 at the end of the stream. More than `limit` bytes: 431 `message`.
[[nodiscard]] std::expected<std::size_t, api::ApiError> read_limited_line(BufferedReader& reader,
                                                                    std::string& line,
                                                                    std::size_t limit,
                                                                    std::string_view message);

// Fills `destination` completely, waiting out reads that time out.
[[nodiscard]] std::expected<void, api::ApiError> read_exact_body(BufferedReader& reader,
                                                            std::span<std::uint8_t> destination);

// What the body-read lines of the receiver log name.
struct BodyReadLog {
  std::string_view peer;
  std::string_view method;
  std::string_view target;
  const ReceiverLogSink& log;
};

// Reads a body of declared length piece by piece into the caller's buffers,
// with the wait, progress and end-of-stream lines of the receiver log. The log
// names must outlive it. Owned by the connection thread.
class SizedBodyReader {
 public:
  SizedBodyReader(BufferedReader& reader, std::uint64_t length, const BodyReadLog& log);

  // Waits out transient failures (within kBodyReadTimeLimit of the start) until
  // some bytes arrive. Returns 0 once the whole body has been read; a client that
  // closes before that is 400 "client closed request body early". A wait that
  // finds the abandon flag set ends the body with 408 "request timed out".
  [[nodiscard]] std::expected<std::size_t, api::ApiError> read(std::span<std::uint8_t> out);

  std::uint64_t length() const { return length_; }
  std::uint64_t read_bytes() const { return read_bytes_; }
  void end_waits_when(const std::atomic<bool>* abandoned) { abandoned_ = abandoned; }

 private:
  BufferedReader& reader_;
  const std::uint64_t length_;
  BodyReadLog log_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_progress_;
  const std::atomic<bool>* abandoned_ = nullptr;
  std::uint64_t read_bytes_ = 0;
  std::uint32_t waits_ = 0;
};

// Reads a body of `length` (above 0) bytes. The buffer grows as bytes arrive, so
// a declared length alone reserves little memory.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, api::ApiError> read_sized_body(
    BufferedReader& reader, std::uint64_t length, const BodyReadLog& log);

// Decodes a chunked body of at most `limit` bytes, trailers read and ignored.
// The whole body must arrive within kBodyReadTimeLimit, else 408.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, api::ApiError> read_chunked_body(
    BufferedReader& reader, std::uint64_t limit);

}  // namespace corvanta::native_receiver::runtime
