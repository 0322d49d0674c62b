// Real clients for end-to-end tests: curl against a running receiver.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace corvanta::e2e {

// curl against the receiver: the reply body as JSON (null when it is not JSON).
nlohmann::json curl_json(const std::string& method, const std::string& url, const std::string& token,
                         const std::string& body = "");

struct CurlReply {
  int status = 0;
  nlohmann::json body;  // null when the body is not JSON
};

// curl with the body read from a file, so that no byte of it passes the shell
// (names with control characters, line separators): the status and the JSON body.
CurlReply curl_reply(const std::string& method, const std::string& url, const std::string& token,
                     const std::string& body = "");

// The reply body as curl received it.
std::string curl_body(const std::string& url, const std::string& token);

// A PUT of the file's bytes as application/octet-stream: the status and the JSON body.
CurlReply curl_put_file(const std::string& url, const std::string& token, const std::filesystem::path& file);

// SHA-256 (hex) of the uncompressed P-256 point of the certificate served on the
// port: the fingerprint a phone pins from the pairing metadata.
std::string served_tls_fingerprint(std::uint16_t port);

}  // namespace corvanta::e2e
