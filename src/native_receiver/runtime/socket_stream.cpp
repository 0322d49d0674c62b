/*
 * Reads and writes a connected socket with blocking-style calls, repeating those a signal
 * interrupts and reporting expired timeouts as TimedOut, so callers can tell them from a broken
 * connection.
 */
#include "native_receiver/runtime/socket_stream.h"

#include <cerrno>

#include <sys/socket.h>

namespace corvanta::native_receiver::runtime {

using platform::IoError;

IoError socket_timeout_error(int os_code) {
  IoError error = platform::io_error_from_errno(os_code);
  error.kind = platform::IoErrorKind::TimedOut;
  return error;
}

namespace {

IoError socket_error(int code) {
  return code == EAGAIN || code == EWOULDBLOCK ? socket_timeout_error(code)
                                               : platform::io_error_from_errno(code);
}

}  // namespace

std::expected<std::size_t, IoError> SocketStream::read(std::span<std::uint8_t> out) {
  for (;;) {
    ssize_t n = ::recv(socket_.get(), out.data(), out.size(), 0);
    // Zero is a success too: for a non-empty buffer it means the peer has finished sending.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(socket_error(errno));
  }
}

std::expected<void, IoError> SocketStream::write_all(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which by default ends
    // the process; with it, the call fails with EPIPE.
    ssize_t n = ::send(socket_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(socket_error(errno));
    }
    if (n == 0) {
      return std::unexpected(platform::io_error_custom(platform::IoErrorKind::WriteZero,
                                                       "failed to write whole buffer"));
    }
    // A send may take part of the data: if 600 of 1000 bytes went out, the next pass offers the
    // remaining 400.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace corvanta::native_receiver::runtime
