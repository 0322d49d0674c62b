/*
 * Turns raw request parts into checked values for the handlers. Failures of the body parser and
 * the two identity guards come back as an ApiError ready to be sent, while an unusable query value
 * becomes nothing or 0. require_desktop_session builds on require_client, so a missing client gets
 * its 401 before the 403 for a wrong one is considered.
 */
#include "native_receiver/runtime/request_helpers.h"

#include <utility>

#include "native_receiver/pairing/authorization_texts.h"
#include "native_receiver/state/json_record.h"
#include "native_receiver/state/receiver_state.h"
#include "platform/http_text.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::runtime {
namespace {

api::ApiError unauthorized(std::string_view message) {
  return api::ApiError{std::string(message), std::nullopt, 401};
}

}  // namespace

std::expected<nlohmann::json, api::ApiError> parse_json_body(std::span<const std::uint8_t> body) {
  // The bytes are viewed in place, so the length comes from the span and no terminating zero is
  // needed.
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  auto value = state::parse_json_value(text);
  if (!value) return std::unexpected(api::api_error_bad_request("invalid JSON: " + value.error()));
  return std::move(*value);
}

std::optional<std::string> query_parameter(const platform::Url& url, std::string_view name) {
  if (!url.query) return std::nullopt;
  for (auto& [key, value] : platform::parse_form_urlencoded(*url.query)) {
    if (key != name) continue;
    // A blank first match ends the search: "limit=%20&limit=5" gives nothing, not "5". The
    // trimming is only for this test; the value is returned with its white space.
    if (platform::trim_unicode(value).empty()) return std::nullopt;
    return std::move(value);
  }
  return std::nullopt;
}

std::uint64_t parse_offset_query(std::string text) {
  // Trailing junk spoils the whole number: "12x" gives 0, not 12.
  return platform::parse_unsigned_plus(text, 10).value_or(0);
}

std::expected<std::string, api::ApiError> require_client(std::optional<std::string> client_id) {
  if (!client_id) return std::unexpected(unauthorized(pairing::kAuthorizationTokenRequired));
  return std::move(*client_id);
}

std::expected<std::string, api::ApiError> require_desktop_session(std::optional<std::string> client_id) {
  auto client = require_client(std::move(client_id));
  if (!client) return client;
  if (*client != state::kDesktopClientId)
    return std::unexpected(api::api_error_forbidden(pairing::kDesktopSessionOnlyLibraryAudit));
  return client;
}

nlohmann::json health_json() {
  // nlohmann::json keeps object keys sorted, so "service" is written before "status".
  return nlohmann::json{{"status", "ok"}, {"service", "corvanta-native-receiver"}};
}

}  // namespace corvanta::native_receiver::runtime
