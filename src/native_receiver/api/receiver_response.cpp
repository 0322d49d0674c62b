/*
 * Builds replies in one chain: an error becomes a JSON object, the object becomes indented text,
 * and the text becomes the body bytes, with the status and its phrase set beside them.
 */
#include "native_receiver/api/receiver_response.h"

namespace corvanta::native_receiver::api {

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    // Only the phrase falls back, not the number: a reply built with 429 keeps status 429 and
    // carries this text.
    default: return "Internal Server Error";
  }
}

std::string pretty_json(const nlohmann::json& value) {
  // Invalid UTF-8 (a parser's message quoting the raw byte, say) becomes U+FFFD,
  // so the rest of the reply, its error text above all, still reaches the client.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

ReceiverResponse json_response(std::uint16_t status, nlohmann::json value) {
  std::string text = pretty_json(value);
  ReceiverResponse response;
  response.status = status;
  response.reason = reason_phrase(status);
  response.content_type = kJsonContentType;
  response.body.assign(text.begin(), text.end());
  return response;
}

ReceiverResponse error_response(std::uint16_t status, std::string_view message) {
  return json_response(status, nlohmann::json{{"error", message}});
}

ReceiverResponse api_error_response(ApiError error) {
  nlohmann::json body = {{"error", std::move(error.message)}};
  // Added only when a code is set, so clients find the member absent rather than null.
  if (error.code) body["error_code"] = *error.code;
  return json_response(error.status, std::move(body));
}

}  // namespace corvanta::native_receiver::api
