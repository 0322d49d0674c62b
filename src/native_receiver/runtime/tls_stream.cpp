/*
 * Carries a server-side TLS session over a blocking socket. A session starts in create, becomes
 * usable once handshake has set established_, then moves bytes through read and write_all. Calls
 * that fail go through last_error, which turns OpenSSL's result and errno into an IoError and
 * clears established_. That flag decides whether close_notify, also run by the destructor, still
 * sends an alert.
 */
#include "native_receiver/runtime/tls_stream.h"

#include <cerrno>

#include <sys/socket.h>

#include <openssl/err.h>

#include "native_receiver/runtime/plain_socket_stream.h"

namespace corvanta::native_receiver::runtime {

using platform::IoError;
using platform::IoErrorKind;

std::expected<TlsStream, std::string> TlsStream::create(const TlsServerConfig& config,
                                                       platform::UniqueFd socket) {
  // SSL_get_error also looks at the thread's OpenSSL error queue, so entries left by earlier work
  // would be taken for a failure of the next call.
  ERR_clear_error();
  SslPtr ssl(SSL_new(config.native()));
  if (!ssl || SSL_set_fd(ssl.get(), socket.get()) != 1) {
    return std::unexpected(take_openssl_error("unable to create TLS session"));
  }
  // Moving the socket keeps its descriptor number, so the number given to SSL_set_fd stays right.
  return TlsStream(std::move(socket), std::move(ssl));
}

TlsStream::~TlsStream() { close_notify(); }

void TlsStream::close_notify() {
  if (!ssl_ || !established_) return;
  // Cleared before the alert goes out, so a second call, such as the destructor's, does nothing.
  established_ = false;
  ERR_clear_error();
  SSL_shutdown(ssl_.get());
  ERR_clear_error();
}

// Half-closes the TCP connection while receiving stays possible. Nothing can be sent afterwards,
// so close_notify has to come first if the peer is to get the alert.
void TlsStream::shutdown_send() {
  if (socket_.get() >= 0) (void)::shutdown(socket_.get(), SHUT_WR);
}

std::expected<void, IoError> TlsStream::set_read_timeout(std::chrono::milliseconds timeout) {
  return set_socket_read_timeout(socket_.get(), timeout);
}

IoError TlsStream::last_error(int result) {
  // Saved first, because the OpenSSL calls below may change errno.
  const int saved_errno = errno;
  established_ = false;
  switch (SSL_get_error(ssl_.get(), result)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      // Only a blocking socket whose timeout expired asks to be retried.
      return socket_timeout_error(saved_errno != 0 ? saved_errno : EAGAIN);
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK) return socket_timeout_error(saved_errno);
      if (saved_errno != 0) return platform::io_error_from_errno(saved_errno);
      return platform::io_error_custom(IoErrorKind::UnexpectedEof, "peer closed the connection");
    case SSL_ERROR_ZERO_RETURN:
      return platform::io_error_custom(IoErrorKind::UnexpectedEof, "peer closed the connection");
    default:
      return platform::io_error_custom(IoErrorKind::InvalidData, take_openssl_error("TLS protocol error"));
  }
}

std::expected<void, IoError> TlsStream::handshake() {
  for (;;) {
    ERR_clear_error();
    errno = 0;
    int result = SSL_accept(ssl_.get());
    if (result == 1) {
      established_ = true;
      return {};
    }
    if (SSL_get_error(ssl_.get(), result) == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    return std::unexpected(last_error(result));
  }
}

std::expected<std::size_t, IoError> TlsStream::read(std::span<std::uint8_t> out) {
  for (;;) {
    ERR_clear_error();
    // With errno zeroed, a zero after a failed call means the connection ended without a system
    // error, not that an old value was left over.
    errno = 0;
    std::size_t n = 0;
    int result = SSL_read_ex(ssl_.get(), out.data(), out.size(), &n);
    if (result == 1) return n;
    const int kind = SSL_get_error(ssl_.get(), result);
    // The peer's close alert is a normal end of stream. established_ stays set, so close_notify
    // can still answer with its own alert.
    if (kind == SSL_ERROR_ZERO_RETURN) return 0;
    if (kind == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    // An unexpected EOF is reported as SSL_ERROR_SSL unless ignored; the config ignores it.
    if (kind == SSL_ERROR_SYSCALL && errno == 0 && ERR_peek_error() == 0) return 0;
    return std::unexpected(last_error(result));
  }
}

std::expected<void, IoError> TlsStream::write_all(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ERR_clear_error();
    errno = 0;
    std::size_t n = 0;
    int result = SSL_write_ex(ssl_.get(), data.data(), data.size(), &n);
    if (result == 1) {
      // Drops the n bytes accepted; the loop ends when none are left, so empty data succeeds
      // without a TLS call.
      data = data.subspan(n);
      continue;
    }
    if (SSL_get_error(ssl_.get(), result) == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    return std::unexpected(last_error(result));
  }
  return {};
}

}  // namespace corvanta::native_receiver::runtime
