/*
 * Binds a loopback listener in the constructor and serves its connections one after another on a
 * single thread: read a request, record it, choose a reply, send it, close. The mutex guards the
 * received bytes and the scripted replies, which the test's thread also uses; the stop flag and
 * the connection count are atomic.
 */
#include "support/scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvanta::testing {

ScriptedHttpServer::ScriptedHttpServer(std::string reply, std::uint16_t port) : reply_(std::move(reply)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  // For port 0, getsockname() fills in the port the system picked. Any failure leaves fd_ at -1
  // and starts no thread, which listening() reports.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  // Started last, when the socket and port are already set.
  thread_ = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // The order matters: the thread must have ended before fd_ is closed, or it could poll a
  // descriptor number that has been reused.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::string ScriptedHttpServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void ScriptedHttpServer::reply_to(std::string request_prefix, std::string reply) {
  std::lock_guard lock(mutex_);
  replies_.emplace_back(std::move(request_prefix), std::move(reply));
}

std::string ScriptedHttpServer::json_reply(std::string_view status, std::string_view body) {
  // json_reply("200 OK", "{}") declares a Content-Length of 2, counted in bytes.
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

void ScriptedHttpServer::serve() {
  while (!stop_) {
    pollfd listener{fd_, POLLIN, 0};
    // Wakes every 50 ms so that the destructor's stop flag is noticed without a connection.
    if (::poll(&listener, 1, 50) <= 0) continue;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    // Reads until the head is complete (and a declared body with it), the peer
    // stops sending for a moment, or closes.
    std::string request;
    while (!stop_) {
      pollfd peer{client, POLLIN, 0};
      if (::poll(&peer, 1, 300) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      {
        std::lock_guard lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(n));
      }
      const auto head_end = request.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      std::size_t body_length = 0;
      // The position check keeps a body that contains this text from being taken for the header,
      // whose name is matched case-sensitively.
      if (const auto at = request.find("Content-Length: "); at != std::string::npos && at < head_end) {
        // 16 is the length of "Content-Length: "; the number ends at the line break.
        body_length = std::stoul(request.substr(at + 16));
      }
      // With the head ending at 60 and a body of 5, the request is complete at 60 + 4 + 5 = 69
      // bytes.
      if (request.size() >= head_end + 4 + body_length) break;
    }
    // Needs no lock, as reply_ does not change after construction.
    std::string reply = reply_;
    {
      std::lock_guard lock(mutex_);
      // The loop runs to the end, so of several matching prefixes the one added last wins.
      for (const auto& [prefix, scripted] : replies_) {
        if (request.starts_with(prefix)) reply = scripted;
      }
    }
    // MSG_NOSIGNAL keeps a client that has already gone from killing the test with SIGPIPE.
    if (!reply.empty()) (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
  }
}

}  // namespace corvanta::testing
