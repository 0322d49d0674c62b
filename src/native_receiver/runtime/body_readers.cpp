/*
 * Turns bytes from the connection's BufferedReader into lines and bodies, and turns read errors
 * into the ApiError for the reply. Line reads give up at the first timeout, while body reads pause
 * and try again until a time limit ends them. A sized body goes through SizedBodyReader, which
 * counts, logs and limits the waiting; a chunked body alternates read_limited_line for the sizes
 * with read_exact_body for the data, under a deadline set on the reader. Body buffers grow in
 * steps as data arrives, so a large announced size costs little until the bytes are there.
 */
#include "native_receiver/runtime/body_readers.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/http_text.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::runtime {
namespace {

using platform::IoError;
using platform::IoErrorKind;

// Slept between attempts, so that a stream which reports WouldBlock at once does not keep the
// thread spinning.
constexpr std::chrono::milliseconds kTransientPause{25};
// A progress line is due whenever the count of bytes read crosses a multiple of this.
constexpr std::uint64_t kProgressStride = 8 * 1024 * 1024;
// A declared length reserves no more than this before bytes arrive; the buffer
// then doubles with what has arrived.
constexpr std::size_t kBodyGrowthStep = 64 * 1024;
// The line limits count the line ending too: with CRLF, 126 bytes remain for the size and its
// extensions.
constexpr std::size_t kChunkSizeLineLimit = 128;
constexpr std::size_t kTrailerLineLimit = 8192;
constexpr std::size_t kTrailerBytesLimit = 8192;
// The closing blank line is not counted here, so 16 trailer lines pass and a 17th is refused.
constexpr std::size_t kTrailerLinesLimit = 16;

api::ApiError status_error(std::uint16_t status, std::string message) {
  return api::ApiError{std::move(message), std::nullopt, status};
}

// Failures after which the same read may be tried again with nothing lost.
bool is_transient(const IoError& error) {
  return error.kind == IoErrorKind::WouldBlock || error.kind == IoErrorKind::TimedOut ||
         error.kind == IoErrorKind::Interrupted;
}

// The next size of a growing body buffer: double what it holds, at least one
// growth step, never past `target`.
std::size_t grown_size(std::size_t current, std::size_t target) {
  return std::min(target, current + std::max(current, kBodyGrowthStep));
}

// Appends exactly `count` bytes to `body`, growing it as the bytes arrive.
std::expected<void, api::ApiError> append_exact(BufferedReader& reader, std::vector<std::uint8_t>& body,
                                           std::size_t count) {
  // Growth is measured from `start`, so it begins at one step for each chunk, however long the
  // body already is. A chunk of 100000 bytes grows the body by 65536 first, then to the full
  // 100000. After a failure the body keeps an unfilled tail, so the caller must drop it.
  const std::size_t start = body.size();
  const std::size_t target = start + count;
  while (body.size() < target) {
    const std::size_t filled = body.size();
    body.resize(start + grown_size(filled - start, count));
    auto read = read_exact_body(reader, std::span(body).subspan(filled));
    if (!read) return read;
  }
  return {};
}

}  // namespace

api::ApiError request_timed_out() { return status_error(408, "request timed out"); }

std::expected<std::size_t, api::ApiError> read_limited_line(BufferedReader& reader, std::string& line,
                                                       std::size_t limit, std::string_view message) {
  line.clear();
  // One byte more than allowed is requested, which tells a line of exactly `limit` bytes from a
  // longer one: with a limit of 128, a result of 128 passes and 129 is refused.
  auto got = reader.read_line(line, limit + 1);
  // Invalid UTF-8 is turned into a read error, so it takes the same path below as a failed read
  // and ends as an internal error.
  if (got && !platform::is_valid_utf8(line)) {
    got = std::unexpected(
        platform::io_error_custom(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  if (!got) {
    const IoError& error = got.error();
    // Interrupted is absent here because read_line already repeats such reads itself.
    if (error.kind == IoErrorKind::WouldBlock || error.kind == IoErrorKind::TimedOut) {
      return std::unexpected(request_timed_out());
    }
    return std::unexpected(api::api_error_internal(error.message));
  }
  if (*got > limit) return std::unexpected(api::api_error_headers_too_large(message));
  return *got;
}

std::expected<void, api::ApiError> read_exact_body(BufferedReader& reader,
                                              std::span<std::uint8_t> destination) {
  // A read may deliver less than asked, so the span shrinks from the front until nothing is left.
  // An empty destination succeeds without touching the reader.
  while (!destination.empty()) {
    auto got = reader.read(destination);
    if (!got) {
      if (!is_transient(got.error())) return std::unexpected(api::api_error_internal(got.error().message));
      // Only a chunked body sets a deadline; a body of declared length has its own limit.
      if (reader.deadline_passed()) return std::unexpected(request_timed_out());
      std::this_thread::sleep_for(kTransientPause);
      continue;
    }
    if (*got == 0) return std::unexpected(api::api_error_bad_request("client closed request body early"));
    destination = destination.subspan(*got);
  }
  return {};
}

// The time limit runs from construction, so time spent before the first read counts too.
SizedBodyReader::SizedBodyReader(BufferedReader& reader, std::uint64_t length, const BodyReadLog& log)
    : reader_(reader), length_(length), log_(log), start_(platform::env().steady_now()), last_progress_(start_) {}

std::expected<std::size_t, api::ApiError> SizedBodyReader::read(std::span<std::uint8_t> out) {
  auto& env = platform::env();
  const std::uint64_t remaining = length_ - read_bytes_;
  if (remaining == 0 || out.empty()) return 0;
  // Never asks for more than the rest of this body; bytes after it belong to the client's next
  // request and must stay in the reader.
  if (out.size() > remaining) out = out.first(static_cast<std::size_t>(remaining));
  for (;;) {
    auto got = reader_.read(out);
    if (!got) {
      if (!is_transient(got.error())) return std::unexpected(api::api_error_internal(got.error().message));
      // The counter stops at its maximum instead of wrapping to 0, which would start the log lines
      // below over again.
      if (waits_ < UINT32_MAX) ++waits_;
      // Logs waits 1, 10, 20 and so on, so a slow client does not fill the log.
      if (waits_ == 1 || waits_ % 10 == 0) {
        log_.log(state::LogLine(
            "http_body_read_wait peer={} method={} target={} read_bytes={} expected_bytes={} "
            "waits={} error={}",
            state::log_text(log_.peer), state::log_text(log_.method), state::log_text(log_.target), read_bytes_, length_, waits_, state::log_text(got.error().message)));
      }
      // Looked at only after a read that brought nothing, so a body whose bytes keep arriving is
      // not cut off by the flag.
      if (abandoned_ != nullptr && abandoned_->load()) return std::unexpected(request_timed_out());
      if (env.steady_now() - start_ > kBodyReadTimeLimit) {
        return std::unexpected(api::api_error_internal(
            fmt::format("timed out reading request body after {} bytes of {}", read_bytes_, length_)));
      }
      std::this_thread::sleep_for(kTransientPause);
      continue;
    }
    if (*got == 0) {
      log_.log(state::LogLine("http_body_read_eof peer={} method={} target={} read_bytes={} expected_bytes={}",
                          state::log_text(log_.peer), state::log_text(log_.method), state::log_text(log_.target), read_bytes_, length_));
      return std::unexpected(api::api_error_bad_request("client closed request body early"));
    }
    const std::uint64_t before = read_bytes_;
    read_bytes_ += *got;
    const auto now = env.steady_now();
    // Logs at the end of the body, after two seconds without a progress line, or when a stride is
    // crossed: going from 8388000 to 8389000 bytes changes the quotient from 0 to 1, since the
    // stride is 8388608.
    if (read_bytes_ == length_ || now - last_progress_ >= std::chrono::seconds(2) ||
        before / kProgressStride != read_bytes_ / kProgressStride) {
      log_.log(state::LogLine(
          "http_body_read_progress peer={} method={} target={} read_bytes={} expected_bytes={} waits={}",
          state::log_text(log_.peer), state::log_text(log_.method), state::log_text(log_.target), read_bytes_, length_, waits_));
      last_progress_ = now;
    }
    return *got;
  }
}

std::expected<std::vector<std::uint8_t>, api::ApiError> read_sized_body(BufferedReader& reader,
                                                                   std::uint64_t length,
                                                                   const BodyReadLog& log) {
  SizedBodyReader sized(reader, length, log);
  std::vector<std::uint8_t> body;
  // The caller has checked `length` against the route's limit, which fits in memory.
  const auto target = static_cast<std::size_t>(length);
  std::size_t filled = 0;
  while (filled < target) {
    // Grows only when the buffer is full, and never past `target`. When the loop ends, the buffer
    // therefore holds exactly `length` bytes and needs no trimming.
    if (body.size() == filled) body.resize(grown_size(body.size(), target));
    auto got = sized.read(std::span(body).subspan(filled));
    if (!got) return std::unexpected(std::move(got.error()));
    filled += *got;
  }
  return body;
}

// Repeats size line, data and CRLF until a size of 0, then reads trailers up to a blank line. For
// "5\r\nhello\r\n0\r\n\r\n" the first line gives 5, five bytes are appended and the CRLF is
// checked; the next line gives 0, the blank line ends the trailers, and "hello" is returned.
std::expected<std::vector<std::uint8_t>, api::ApiError> read_chunked_body(BufferedReader& reader,
                                                                     std::uint64_t limit) {
  // Without an overall limit a client could hold a connection slot forever by
  // sending a byte now and then; the deadline is cleared on every way out.
  struct DeadlineScope {
    BufferedReader& reader;
    ~DeadlineScope() { reader.set_deadline(std::nullopt); }
  } deadline_scope{reader};
  // Replaces any deadline or pending limit the reader still held.
  reader.set_deadline(platform::env().steady_now() + kBodyReadTimeLimit);

  std::vector<std::uint8_t> body;
  std::string line;
  for (;;) {
    auto got = read_limited_line(reader, line, kChunkSizeLineLimit, "chunk size line is too large");
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return std::unexpected(api::api_error_bad_request("chunked body ended unexpectedly"));
    std::string_view size_text = platform::strip_line_end(line);
    // Drops chunk extensions: "1a;name=x" leaves "1a", which is 26 in base 16. Without a semicolon
    // the whole text is kept.
    size_text = size_text.substr(0, size_text.find(';'));
    const auto size = platform::parse_unsigned_plus(platform::trim_unicode(size_text), 16);
    if (!size) return std::unexpected(api::api_error_bad_request("invalid chunk size"));

    if (*size == 0) {
      std::size_t trailer_bytes = 0;
      std::size_t trailer_lines = 0;
      for (;;) {
        auto trailer =
            read_limited_line(reader, line, kTrailerLineLimit, "chunk trailer line is too large");
        if (!trailer) return std::unexpected(std::move(trailer.error()));
        if (*trailer == 0) {
          return std::unexpected(api::api_error_bad_request("chunk trailer ended unexpectedly"));
        }
        // Added before the blank-line test, so the closing line ending counts towards the total as
        // well.
        trailer_bytes += *trailer;
        if (trailer_bytes > kTrailerBytesLimit) {
          return std::unexpected(api::api_error_headers_too_large("chunk trailers are too large"));
        }
        if (platform::strip_line_end(line).empty()) return body;
        if (++trailer_lines > kTrailerLinesLimit) {
          return std::unexpected(api::api_error_headers_too_large("too many chunk trailers"));
        }
      }
    }

    // The first test makes the subtraction in the second unable to wrap, where a sum of both sizes
    // could overflow. With a limit of 100 and 60 bytes held, a chunk of 40 passes (60 > 60 is
    // false) and one of 41 is refused (60 > 59). This must come before any data is read into
    // memory.
    if (*size > limit || body.size() > limit - *size) {
      return std::unexpected(api::api_error_payload_too_large("request body is too large"));
    }
    auto data = append_exact(reader, body, static_cast<std::size_t>(*size));
    if (!data) return std::unexpected(std::move(data.error()));
    std::uint8_t terminator[2] = {};
    // The two bytes may arrive in separate reads, so they go through the exact reader.
    auto end = read_exact_body(reader, terminator);
    if (!end) return std::unexpected(std::move(end.error()));
    if (terminator[0] != '\r' || terminator[1] != '\n') {
      return std::unexpected(api::api_error_bad_request("invalid chunk terminator"));
    }
  }
}

}  // namespace corvanta::native_receiver::runtime
