/*
 * Runs an HTTPS server on a loopback port from one background thread, and drives the openssl and
 * minisign command-line tools for its certificate and for release signatures. The constructor
 * makes the certificate, binds the listener and only then starts the thread, which takes one
 * connection at a time: it reads the request head, records it, asks the handler for a reply and
 * writes that out. The handler and the recorded requests are shared with the test's thread under
 * one mutex, and an atomic flag ends the loop.
 */
#include "app_updates/update_test_server.h"

#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace corvanta::testing {
namespace {

SSL_CTX* ctx(void* p) { return static_cast<SSL_CTX*>(p); }

bool write_all(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    int written = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

UpdateTestServer::UpdateTestServer(const std::filesystem::path& dir)
    : certificate_(dir / "update-host.pem"), key_(dir / "update-host.key") {
  // The subjectAltName entry is needed because clients match an IP address against it rather than
  // against the CN.
  if (!run_ok(fmt::format("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                          "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '{}' -out '{}'",
                          key_.native(), certificate_.native()))) {
    throw std::runtime_error("openssl req failed");
  }
  context_ = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_file(ctx(context_), certificate_.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx(context_), key_.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("unable to load the test server's key");
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still zero, so the kernel picks a free one and getsockname reads it
  // back for url().
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("unable to listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because serve() uses the listener and the TLS context at once.
  thread_ = std::thread([this] { serve(); });
}

UpdateTestServer::~UpdateTestServer() {
  // The thread sees the flag after its current poll or connection; it must be joined before the
  // listener and the context it uses are released.
  stop_ = true;
  thread_.join();
  ::close(listener_);
  SSL_CTX_free(ctx(context_));
}

std::string UpdateTestServer::url(std::string_view path) const {
  return fmt::format("https://127.0.0.1:{}{}", port_, path);
}

void UpdateTestServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<TestRequest> UpdateTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void UpdateTestServer::serve() {
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The 50 ms limit bounds how long an idle server takes to notice stop_.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that stalls in the middle of a request or reply makes the call fail after five
    // seconds instead of holding up the only thread.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    answer(fd);
    ::close(fd);
  }
}

void UpdateTestServer::answer(int fd) {
  SSL* ssl = SSL_new(ctx(context_));
  SSL_set_fd(ssl, fd);
  std::string head;
  if (SSL_accept(ssl) == 1) {
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
  }
  // A failed handshake or an incomplete head gets no reply and is not recorded, so a client that
  // rejects the certificate leaves nothing in requests().
  if (head.find("\r\n\r\n") == std::string::npos) {
    SSL_free(ssl);
    return;
  }
  TestRequest request;
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  std::size_t space = first.find(' ');
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so two characters from index 4 give "/a".
  request.path = first.substr(space + 1, first.rfind(' ') - space - 1);
  for (std::size_t at = line_end + 2; at < head.size();) {
    std::size_t end = head.find("\r\n", at);
    if (end == at || end == std::string::npos) break;
    std::string line = head.substr(at, end - at);
    std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    at = end + 2;
  }
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // Copied so that the handler runs without the mutex and may itself call requests() or
    // set_handler(); its own request is already in the list.
    handler = handler_;
  }
  TestReply reply = handler ? handler(request) : TestReply{404, {}, "not found"};
  std::string out = fmt::format("HTTP/1.1 {} Test\r\nConnection: close\r\n", reply.status);
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  // A declared length wins over the real one, so a reply can promise more or fewer bytes than it
  // sends.
  if (reply.declared_length != 0) {
    out += fmt::format("Content-Length: {}\r\n", reply.declared_length);
  } else if (reply.send_length && reply.status != 204) {
    out += fmt::format("Content-Length: {}\r\n", reply.body.size());
  }
  out += "\r\n" + reply.body;
  if (write_all(ssl, out)) {
    const std::string block(64 * 1024, 'x');
    // Whole blocks are sent, so the count rounds up: 100000 bytes become two blocks, 131072 bytes.
    for (std::uint64_t sent = 0; sent < reply.endless_bytes && !stop_; sent += block.size()) {
      if (!write_all(ssl, block)) break;
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
}

std::string base64_text(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
  // writes but does not count: 4 bytes need 9 here and are cut to 8.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

MinisignKeys make_minisign_keys(const std::filesystem::path& dir, std::string_view name) {
  MinisignKeys keys;
  keys.secret_key = dir / fmt::format("{}.key", name);
  const auto pub = dir / fmt::format("{}.pub", name);
  if (!run_ok(fmt::format("minisign -G -W -p '{}' -s '{}' </dev/null", pub.native(), keys.secret_key.native()))) {
    throw std::runtime_error("minisign -G failed");
  }
  keys.pubkey_base64 = base64_text(read_file(pub));
  return keys;
}

std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& dir, std::string_view bytes,
                          std::string_view trusted_comment, bool legacy) {
  // Gives each call its own message file, so earlier signed files in the same directory stay as
  // they were.
  static std::atomic<int> counter{0};
  const auto file = dir / fmt::format("signed-{}.bin", counter++);
  write_file(file, bytes);
  const auto sig = file.native() + ".minisig";
  const auto comment = dir / "comment.txt";
  write_file(comment, trusted_comment);
  // The comment passes through a file and a quoted substitution, so the shell does not interpret
  // quotes or dollar signs in it; trailing newlines are dropped.
  if (!run_ok(fmt::format("minisign -S {} -s '{}' -m '{}' -x '{}' -t \"$(cat '{}')\" </dev/null",
                          legacy ? "-l" : "", keys.secret_key.native(), file.native(), sig, comment.native()))) {
    throw std::runtime_error("minisign -S failed");
  }
  return base64_text(read_file(sig));
}

}  // namespace corvanta::testing
