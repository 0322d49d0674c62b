// A listener on 127.0.0.1 for client tests: it records every byte that any
// connection sends and answers each connection with one scripted reply (or with
// nothing, when the reply is empty), then closes it. A reply may be chosen by
// the request line.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvanta::testing {

class ScriptedHttpServer {
 public:
  // Listens on `port` (0: a port the system picks); `reply` is sent as it stands.
  explicit ScriptedHttpServer(std::string reply, std::uint16_t port = 0);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  // Answers requests whose first line starts with `request_prefix` ("GET /health")
  // with `reply` instead of the default one.
  void reply_to(std::string request_prefix, std::string reply);

  bool listening() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Every byte received so far, over all connections.
  std::string received() const;
  int connections() const { return connections_.load(); }

  // A whole HTTP/1.1 reply with this status line tail, a JSON body and its length.
  static std::string json_reply(std::string_view status, std::string_view body);

 private:
  void serve();

  std::string reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string received_;
  std::vector<std::pair<std::string, std::string>> replies_;
  std::thread thread_;
};

}  // namespace corvanta::testing
