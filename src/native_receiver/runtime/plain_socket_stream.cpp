/*
 * Carries a ByteStream over a plain TCP socket, turning recv and send results into values or
 * IoErrors. Reads and writes share one error mapping, in which an expired socket time-out becomes
 * TimedOut.
 */
#include "native_receiver/runtime/plain_socket_stream.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace corvanta::native_receiver::runtime {

using platform::IoError;
using platform::IoErrorKind;

IoError socket_timeout_error(int os_code) {
  IoError error = platform::io_error_from_errno(os_code);
  error.kind = IoErrorKind::TimedOut;
  return error;
}

// On a blocking socket EAGAIN means that SO_RCVTIMEO or SO_SNDTIMEO ran out.
IoError socket_io_error(int os_code) {
  return os_code == EAGAIN || os_code == EWOULDBLOCK ? socket_timeout_error(os_code)
                                                     : platform::io_error_from_errno(os_code);
}

std::expected<void, IoError> set_socket_read_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // The rest below a second, in microseconds: 1500 ms gives 1 s and 500000 us. A time-out of 0
  // makes reads wait without limit.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    return std::unexpected(platform::io_error_from_errno(errno));
  }
  return {};
}

std::expected<std::size_t, IoError> PlainSocketStream::read(std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t got = ::recv(socket_.get(), out.data(), out.size(), 0);
    // 0 means the peer has finished sending, provided out is not empty.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(socket_io_error(errno));
  }
}

std::expected<void, IoError> PlainSocketStream::write_all(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    // May take only part of the data; the loop then sends the rest. MSG_NOSIGNAL turns a lost peer
    // into EPIPE.
    const ssize_t sent = ::send(socket_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(socket_io_error(errno));
    }
    if (sent == 0) {
      return std::unexpected(platform::io_error_custom(IoErrorKind::WriteZero, "failed to write whole buffer"));
    }
    data = data.subspan(static_cast<std::size_t>(sent));
  }
  return {};
}

std::expected<void, IoError> PlainSocketStream::set_read_timeout(std::chrono::milliseconds timeout) {
  return set_socket_read_timeout(socket_.get(), timeout);
}

// Only the sending side closes, so the client's remaining bytes can still be read.
void PlainSocketStream::shutdown_send() { (void)::shutdown(socket_.get(), SHUT_WR); }

}  // namespace corvanta::native_receiver::runtime
