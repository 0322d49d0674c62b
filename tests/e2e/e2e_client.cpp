#include "e2e/e2e_client.h"

#include <fmt/format.h>

#include "support/run_command.h"

namespace corvanta::e2e {

nlohmann::json curl_json(const std::string& method, const std::string& url, const std::string& token,
                         const std::string& body) {
  std::string command = fmt::format("curl -k -s -m 20 -X {} '{}'", method, url);
  if (!token.empty()) command += fmt::format(" -H 'Authorization: Bearer {}'", token);
  if (!body.empty()) {
    command += fmt::format(" -H 'Content-Type: application/json' --data-binary '{}'", body);
  }
  return nlohmann::json::parse(testing::run_command(command), nullptr, false);
}

std::string curl_body(const std::string& url, const std::string& token) {
  return testing::run_command(
      fmt::format("curl -k -s -m 20 -H 'Authorization: Bearer {}' '{}'", token, url));
}

}  // namespace corvanta::e2e
