/*
 * Keeps one curl easy handle whose headers, TLS options and reply sink are set once in the
 * constructor and hold for each later request made through it.
 */
#include "phone_connection.h"

namespace corvanta::bench {

namespace {

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // Curl treats any other count as a write error and ends the transfer.
  return size * count;
}

}  // namespace

PhoneConnection::PhoneConnection(std::string_view token, bool sends_json) : curl_(curl_easy_init()) {
  const std::string auth = "Authorization: Bearer " + std::string(token);
  headers_ = curl_slist_append(headers_, auth.c_str());
  if (sends_json) headers_ = curl_slist_append(headers_, "Content-Type: application/json");
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body);
}

PhoneConnection::~PhoneConnection() {
  // The handle goes first, since it points at this list and curl keeps no copy.
  curl_easy_cleanup(curl_);
  curl_slist_free_all(headers_);
}

}  // namespace corvanta::bench
