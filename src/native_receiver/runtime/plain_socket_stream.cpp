#include "native_receiver/runtime/plain_socket_stream.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace corvanta::native_receiver::runtime {

using platform::IoError;
using platform::IoErrorKind;

std::expected<std::size_t, IoError> PlainSocketStream::read(std::span<std::uint8_t> out) {
  const ssize_t got = ::recv(socket_.get(), out.data(), out.size(), 0);
  if (got >= 0) return static_cast<std::size_t>(got);
  const int code = errno;
  IoError error = platform::io_error_from_errno(code);
  if (code == EAGAIN || code == EWOULDBLOCK) error.kind = IoErrorKind::TimedOut;
  return std::unexpected(std::move(error));
}

std::expected<void, IoError> PlainSocketStream::write_all(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(socket_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      IoError error = platform::io_error_from_errno(code);
      if (code == EAGAIN || code == EWOULDBLOCK) error.kind = IoErrorKind::TimedOut;
      return std::unexpected(std::move(error));
    }
    if (sent == 0) {
      return std::unexpected(platform::io_error_custom(IoErrorKind::WriteZero, "failed to write whole buffer"));
    }
    data = data.subspan(static_cast<std::size_t>(sent));
  }
  return {};
}

std::expected<void, IoError> PlainSocketStream::set_read_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    return std::unexpected(platform::io_error_from_errno(errno));
  }
  return {};
}

void PlainSocketStream::shutdown_send() { (void)::shutdown(socket_.get(), SHUT_WR); }

}  // namespace corvanta::native_receiver::runtime
