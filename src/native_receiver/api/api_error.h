// The error value of every receiver handler and its constructors with fixed statuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::native_receiver::api {

struct ApiError {
  std::string message;                   // sent as "error"
  std::optional<std::string_view> code;  // static snake_case text, sent as "error_code"
  std::uint16_t status = 500;
};

ApiError api_error_internal(std::string_view message);
ApiError api_error_internal_from_string(std::string message);
// The display text of an error value; any type with to_string() or a text.
template <typename E>
ApiError api_error_internal_from_display(const E& error) {
  return api_error_internal_from_string(std::string(error.to_string()));
}
ApiError api_error_bad_request(std::string_view message);
ApiError api_error_bad_request_code(std::string_view message, std::string_view code);
ApiError api_error_forbidden(std::string_view message);
ApiError api_error_not_found(std::string_view message);
ApiError api_error_conflict(std::string_view message);
ApiError api_error_payload_too_large(std::string_view message);
ApiError api_error_headers_too_large(std::string_view message);

}  // namespace corvanta::native_receiver::api
