/*
 * Builds curl and openssl command lines, runs them through the shell and turns their output into
 * values the tests compare. Addresses, tokens and inline bodies stand in single quotes, so they
 * must not contain one. Calls that need the HTTP status have curl append it on a last line, which
 * one helper splits off again.
 */
#include "e2e/e2e_client.h"

#include <cstdlib>

#include <fmt/format.h>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace corvanta::e2e {

nlohmann::json curl_json(const std::string& method, const std::string& url, const std::string& token,
                         const std::string& body) {
  std::string command = fmt::format("curl -k -s --noproxy '*' -m 20 -X {} '{}'", method, url);
  if (!token.empty()) command += fmt::format(" -H 'Authorization: Bearer {}'", token);
  if (!body.empty()) {
    command += fmt::format(" -H 'Content-Type: application/json' --data-binary '{}'", body);
  }
  // Text that is not JSON gives a discarded value instead of an exception.
  return nlohmann::json::parse(testing::run_command(command), nullptr, false);
}

namespace {

// curl's output with the status written after a last newline.
CurlReply split_status(const std::string& out) {
  // The body may hold newlines itself, so the last one is the divider. Output without any gives
  // status 0.
  const auto newline = out.rfind('\n');
  if (newline == std::string::npos) return {};
  return CurlReply{std::atoi(out.c_str() + newline + 1), nlohmann::json::parse(out.substr(0, newline), nullptr, false)};
}

}  // namespace

CurlReply curl_reply(const std::string& method, const std::string& url, const std::string& token,
                     const std::string& body) {
  // Must live until curl has run, as the body is read from this folder.
  testing::TempDir dir;
  std::string command = fmt::format("curl -k -s --noproxy '*' -m 20 -w '\\n%{{http_code}}' -X {} '{}'", method, url);
  if (!token.empty()) command += fmt::format(" -H 'Authorization: Bearer {}'", token);
  if (!body.empty()) {
    testing::write_file(dir / "body.json", body);
    command += fmt::format(" -H 'Content-Type: application/json' --data-binary '@{}'", (dir / "body.json").string());
  }
  return split_status(testing::run_command(command));
}

CurlReply curl_put_file(const std::string& url, const std::string& token, const std::filesystem::path& file) {
  return split_status(testing::run_command(fmt::format(
      "curl -k -s --noproxy '*' -m 30 -w '\\n%{{http_code}}' -X PUT -H 'Authorization: Bearer {}' "
      "-H 'Content-Type: application/octet-stream' --data-binary '@{}' '{}'",
      token, file.string(), url)));
}

std::string served_tls_fingerprint(std::uint16_t port) {
  // The DER key ends with the point: one format byte and two 32-byte coordinates, 65 in all. The
  // cut drops the file name sha256sum prints after its 64 digits.
  return testing::run_command(
             fmt::format("timeout 20 openssl s_client -connect 127.0.0.1:{} </dev/null 2>/dev/null | openssl x509 "
                         "-pubkey -noout | openssl pkey -pubin -outform der | tail -c 65 | sha256sum",
                         port))
      .substr(0, 64);
}

std::string curl_body(const std::string& url, const std::string& token) {
  return testing::run_command(
      fmt::format("curl -k -s --noproxy '*' -m 20 -H 'Authorization: Bearer {}' '{}'", token, url));
}

}  // namespace corvanta::e2e
