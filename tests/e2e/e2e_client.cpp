#include "e2e/e2e_client.h"

#include <cstdlib>

#include <fmt/format.h>

#include "support/run_command.h"
#include "support/temp_dir.h"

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

CurlReply curl_reply(const std::string& method, const std::string& url, const std::string& token,
                     const std::string& body) {
  testing::TempDir dir;
  std::string command = fmt::format("curl -k -s -m 20 -w '\\n%{{http_code}}' -X {} '{}'", method, url);
  if (!token.empty()) command += fmt::format(" -H 'Authorization: Bearer {}'", token);
  if (!body.empty()) {
    testing::write_file(dir / "body.json", body);
    command += fmt::format(" -H 'Content-Type: application/json' --data-binary '@{}'", (dir / "body.json").string());
  }
  const std::string out = testing::run_command(command);
  const auto newline = out.rfind('\n');
  if (newline == std::string::npos) return {};
  return CurlReply{std::atoi(out.c_str() + newline + 1), nlohmann::json::parse(out.substr(0, newline), nullptr, false)};
}

std::string curl_body(const std::string& url, const std::string& token) {
  return testing::run_command(
      fmt::format("curl -k -s -m 20 -H 'Authorization: Bearer {}' '{}'", token, url));
}

}  // namespace corvanta::e2e
