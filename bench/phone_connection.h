// The paired phone's one kept-alive TLS connection to a benchmark's receiver:
// its bearer token on every request (and a JSON content type when asked), the
// receiver's self-signed key accepted, and each reply's body appended to `body`.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace corvanta::bench {

class PhoneConnection {
 public:
  PhoneConnection(std::string_view token, bool sends_json);
  PhoneConnection(const PhoneConnection&) = delete;
  PhoneConnection& operator=(const PhoneConnection&) = delete;
  ~PhoneConnection();

  [[nodiscard]] CURL* curl() const { return curl_; }

  std::string body;

 private:
  CURL* curl_;
  curl_slist* headers_ = nullptr;
};

}  // namespace corvanta::bench
