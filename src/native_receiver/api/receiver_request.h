// One HTTP request as the connection server has read it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "native_receiver/api/request_body.h"

namespace corvanta::native_receiver::api {

struct ReceiverRequest {
  std::string method;                          // as sent
  std::string target;                          // path, optional "?" and query, not decoded
  std::map<std::string, std::string> headers;  // lower-cased name to value
  std::vector<std::uint8_t> body;
  // Set instead of `body` when the connection streams the body to the handler:
  // owned by the connection loop and valid only while the request is routed.
  // The loop reads and discards whatever the handler leaves unread.
  RequestBody* body_stream = nullptr;
};

}  // namespace corvanta::native_receiver::api
