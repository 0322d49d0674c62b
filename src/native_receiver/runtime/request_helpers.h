// Small request routines that the router and the handlers behind it share: the
// JSON body, query parameters, the chunk offset and the two identity guards.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "platform/url.h"

namespace corvanta::native_receiver::runtime {

// The whole body as one JSON value of any kind, read by the strict reader (repeated
// keys and nesting beyond its limit refused). An empty body is invalid. Failure:
// 400 "invalid JSON: " and the reader's description.
[[nodiscard]] std::expected<nlohmann::json, api::ApiError> parse_json_body(
    std::span<const std::uint8_t> body);

// The decoded value of the first query pair whose decoded name is `name`, when it
// holds more than white space; nothing otherwise (later pairs are not consulted).
[[nodiscard]] std::optional<std::string> query_parameter(const platform::Url& url, std::string_view name);

// An optional "+" and decimal digits that fit 64 bits unsigned; anything else is 0.
[[nodiscard]] std::uint64_t parse_offset_query(std::string text);

// The client id, or 401 "authorization token is required".
[[nodiscard]] std::expected<std::string, api::ApiError> require_client(
    std::optional<std::string> client_id);

// The client id "desktop-ui", 401 without a client, 403 for any other client.
[[nodiscard]] std::expected<std::string, api::ApiError> require_desktop_session(
    std::optional<std::string> client_id);

// {"service": "corvanta-native-receiver", "status": "ok"}
[[nodiscard]] nlohmann::json health_json();

}  // namespace corvanta::native_receiver::runtime
