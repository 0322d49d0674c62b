// The desktop's HTTP client to its receivers (libcurl). Every request gets its
// own easy handle: nothing is pooled, no cookies, no proxy, no redirects, http and
// https only, and a time-out that covers the whole exchange.
//
// Authorized requests carry the Desktop token, so they go only to the loopback
// control URL that the alias map holds for the base URL; without one they send
// nothing. The health probe needs no token and goes to the alias or, failing that,
// to the address given. Failures read "receiver request failed: {cause}" and
// "receiver JSON was invalid: Failed to read JSON: {cause}". No lock is held while
// a request is in flight.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvanta::desktop {

inline constexpr std::chrono::milliseconds kReceiverRequestTimeout{4000};
inline constexpr std::chrono::milliseconds kReceiverActionTimeout{8000};
inline constexpr std::chrono::milliseconds kReceiverLibraryAuditTimeout{300000};

inline constexpr std::string_view kReceiverRequestFailed = "receiver request failed: ";
inline constexpr std::string_view kReceiverJsonInvalid = "receiver JSON was invalid: ";

// The receiver's answer to GET /health.
struct ReceiverHealth {
  std::string status;
  std::string service;
};

// GET base + "/health" without authorization, 4 s. The reply must be an object
// (or array) with text `status` and `service`, each once; other keys are ignored.
[[nodiscard]] std::expected<ReceiverHealth, std::string> get_receiver_health(std::string_view base_url);

// The same request for any JSON reply, read by the caller: the body of the first
// base that answers with a success status, or the last failure.
[[nodiscard]] std::expected<nlohmann::json, std::string> get_receiver_health_json(std::string_view base_url);

// GET base + path with "Authorization: Bearer {token}", 4 s; any JSON value.
[[nodiscard]] std::expected<nlohmann::json, std::string> get_receiver_json(std::string_view base_url,
                                                                           std::string_view path,
                                                                           std::string_view token);

// POST base + path with the body as compact JSON ("Content-Type: application/json").
[[nodiscard]] std::expected<nlohmann::json, std::string> post_receiver_json(
    std::string_view base_url, std::string_view path, std::string_view token, const nlohmann::json& body,
    std::chrono::milliseconds timeout);

// GET control_url + path with the token, 4 s, to that loopback control URL only
// ("http://127.0.0.1:{port}"; anything else sends nothing): the reply body as
// it came, for a caller that reads it with its own strict reader.
[[nodiscard]] std::expected<std::string, std::string> get_control_listener_body(std::string_view control_url,
                                                                                std::string_view path,
                                                                                std::string_view token);

// DELETE base + path with the token, 4 s; any JSON value.
[[nodiscard]] std::expected<nlohmann::json, std::string> delete_receiver_json(std::string_view base_url,
                                                                              std::string_view path,
                                                                              std::string_view token);

}  // namespace corvanta::desktop
