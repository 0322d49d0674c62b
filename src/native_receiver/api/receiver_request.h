// One HTTP request as the connection server has read it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvanta::native_receiver::api {

struct ReceiverRequest {
  std::string method;                          // as sent
  std::string target;                          // path, optional "?" and query, not decoded
  std::map<std::string, std::string> headers;  // lower-cased name to value
  std::vector<std::uint8_t> body;
};

}  // namespace corvanta::native_receiver::api
