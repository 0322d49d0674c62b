// A loopback HTTPS server standing in for the update host: a certificate of its
// own for 127.0.0.1 (its file is the CA the updater is given), one request per
// connection, answered by the test's handler. Minisign key pairs and signatures
// for its releases come from the minisign tool.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvanta::testing {

struct TestRequest {
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct TestReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  bool send_length = true;             // false: the body ends when the connection closes
  std::uint64_t endless_bytes = 0;     // further body bytes after `body`, until the client stops reading
  std::uint64_t declared_length = 0;   // a Content-Length of its own, 0: the body's
};

class UpdateTestServer {
 public:
  using Handler = std::function<TestReply(const TestRequest&)>;

  explicit UpdateTestServer(const std::filesystem::path& dir);
  ~UpdateTestServer();
  UpdateTestServer(const UpdateTestServer&) = delete;
  UpdateTestServer& operator=(const UpdateTestServer&) = delete;

  std::string url(std::string_view path) const;
  const std::filesystem::path& ca_file() const { return certificate_; }
  void set_handler(Handler handler);
  std::vector<TestRequest> requests() const;

 private:
  void serve();
  void answer(int fd);

  std::filesystem::path certificate_;
  std::filesystem::path key_;
  void* context_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<TestRequest> requests_;
  std::thread thread_;
};

// A minisign key pair made by `minisign -G -W` in `dir`.
struct MinisignKeys {
  std::filesystem::path secret_key;
  std::string pubkey_base64;  // the base64 text of the public key file
};
MinisignKeys make_minisign_keys(const std::filesystem::path& dir, std::string_view name);

// The base64 text of the signature file that `minisign -S` writes for `bytes`.
std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& dir, std::string_view bytes,
                          std::string_view trusted_comment, bool legacy = false);

std::string base64_text(std::string_view bytes);

}  // namespace corvanta::testing
