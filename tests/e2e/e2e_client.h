// Real clients for end-to-end tests: curl against a running receiver.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace corvanta::e2e {

// curl against the receiver: the reply body as JSON (null when it is not JSON).
nlohmann::json curl_json(const std::string& method, const std::string& url, const std::string& token,
                         const std::string& body = "");

// The reply body as curl received it.
std::string curl_body(const std::string& url, const std::string& token);

}  // namespace corvanta::e2e
