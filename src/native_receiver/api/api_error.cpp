/*
 * Pairs a message with one fixed HTTP status for each kind of failure; a shared helper leaves the
 * error code empty, and only the bad-request variant with a code fills the struct itself. Messages
 * taken as views are copied, so an error may outlive the text it was built from.
 */
#include "native_receiver/api/api_error.h"

namespace corvanta::native_receiver::api {
namespace {

ApiError make(std::uint16_t status, std::string message) {
  return ApiError{std::move(message), std::nullopt, status};
}

}  // namespace

ApiError api_error_internal(std::string_view message) { return make(500, std::string(message)); }
ApiError api_error_internal_from_string(std::string message) { return make(500, std::move(message)); }
ApiError api_error_bad_request(std::string_view message) { return make(400, std::string(message)); }
// The code is kept as a view, not copied, so it must point to text that outlives the error, such
// as a string literal.
ApiError api_error_bad_request_code(std::string_view message, std::string_view code) {
  return ApiError{std::string(message), code, 400};
}
ApiError api_error_forbidden(std::string_view message) { return make(403, std::string(message)); }
ApiError api_error_not_found(std::string_view message) { return make(404, std::string(message)); }
ApiError api_error_conflict(std::string_view message) { return make(409, std::string(message)); }
ApiError api_error_payload_too_large(std::string_view message) {
  return make(413, std::string(message));
}
ApiError api_error_headers_too_large(std::string_view message) {
  return make(431, std::string(message));
}

}  // namespace corvanta::native_receiver::api
