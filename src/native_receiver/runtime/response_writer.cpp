/*
 * Sends a response in a fixed order: its header texts are checked, the head is built as one string
 * and written, then the bytes in memory or a file range follow. The status line is gone before the
 * file is opened or read, so a file that cannot be opened or ends early can no longer become an
 * error reply. Such a failure comes back as an IoError, with the response cut short on the
 * connection.
 */
#include "native_receiver/runtime/response_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/env.h"

namespace corvanta::native_receiver::runtime {
namespace {

using platform::IoError;
using platform::IoErrorKind;

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower, so 'A' (0x41) is tested as 'a' (0x61). Bytes
  // from 0x80 up stay above 'z' and are refused.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Empty text passes, and so do bytes from 0x80 up, which lets UTF-8 through. The cast to unsigned
// matters: as a negative char such a byte would fail the comparison with 0x20.
bool is_field_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Sends `length` bytes from `offset`, using the handler's descriptor when there is one and
// otherwise a descriptor of its own, held in `opened` until the function returns.
std::expected<void, IoError> stream_file_range(const api::FileRange& range, ByteStream& stream) {
  platform::UniqueFd opened;
  if (!range.open_file) {
    // O_RDONLY on Linux shares the file with readers, writers and deleters alike.
    opened = platform::UniqueFd(::open(range.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!opened.valid()) return std::unexpected(platform::io_error_from_errno(errno));
  }
  // Positioned reads: a descriptor the handler shares is never moved.
  const int fd = range.open_file ? range.open_file->get() : opened.get();
  std::vector<std::uint8_t> buffer(kFileStreamPiece);
  std::uint64_t remaining = range.length;
  std::uint64_t position = range.offset;
  while (remaining > 0) {
    // The minimum is taken in 64 bits before narrowing, so a long range cannot be cut off. With
    // full reads, 2.5 MiB goes out as 1 MiB, 1 MiB and 0.5 MiB.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
    const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(position));
    if (got < 0) {
      // An interrupted read delivered nothing, so the same position is simply read again.
      if (errno == EINTR) continue;
      return std::unexpected(platform::io_error_from_errno(errno));
    }
    // At least one byte was asked for, so 0 means the file ends before the range does. Without
    // this exit `remaining` would stop falling and the loop would never end.
    if (got == 0) {
      return std::unexpected(
          platform::io_error_custom(IoErrorKind::UnexpectedEof, "restore file changed while streaming"));
    }
    // A read may return less than was asked for. Only the first `got` bytes are new; the rest of
    // the buffer may be left from an earlier piece.
    auto written = stream.write_all(std::span(buffer).first(static_cast<std::size_t>(got)));
    if (!written) return written;
    remaining -= static_cast<std::uint64_t>(got);
    position += static_cast<std::uint64_t>(got);
  }
  return {};
}

}  // namespace

bool response_head_is_safe(const api::ReceiverResponse& response) {
  if (!is_field_text(response.reason) || !is_field_text(response.content_type)) return false;
  return std::all_of(response.headers.begin(), response.headers.end(), [](const auto& header) {
    const auto& [name, value] = header;
    // The empty name needs its own test, because all_of is true for an empty range.
    return !name.empty() &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return is_token_char(static_cast<unsigned char>(c)); }) &&
           is_field_text(value);
  });
}

// Does no checking of its own: the texts go in as they are, so response_head_is_safe must have
// passed first, as it has in write_response.
std::string write_response_head(const api::ReceiverResponse& response, bool keep_alive) {
  std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: {}\r\n",
      response.status, response.reason, response.content_type, response.content_length(),
      keep_alive ? "keep-alive" : "close");
  for (const auto& [name, value] : response.headers) {
    head += fmt::format("{}: {}\r\n", name, value);
  }
  head += "\r\n";
  return head;
}

std::expected<void, IoError> write_response(const api::ReceiverResponse& response, ByteStream& stream,
                                            bool keep_alive, bool with_body) {
  if (!response_head_is_safe(response)) {
    return std::unexpected(platform::io_error_custom(IoErrorKind::InvalidInput, "invalid response header"));
  }
  const std::string head = write_response_head(response, keep_alive);
  auto written = stream.write_all(bytes_of(head));
  // A HEAD reply ends here, before the file is opened, so a missing file does not show up as an
  // error for it.
  if (!written || !with_body) return written;
  // A file takes precedence: when one is set, `body` is not sent.
  if (!response.file) {
    if (response.body.empty()) return {};
    return stream.write_all(response.body);
  }
  return stream_file_range(*response.file, stream);
}

}  // namespace corvanta::native_receiver::runtime
