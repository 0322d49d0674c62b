/*
 * Checks ids against one small ASCII set after trimming. The path form runs the plain form first
 * and tests the trimmed result, so its extra limits apply to the very text that is returned.
 */
#include "native_receiver/state/identifier.h"

#include <algorithm>

#include "platform/text_trim.h"

namespace corvanta::native_receiver::state {
namespace {

api::ApiError invalid_identifier(std::string_view field) {
  return api::api_error_bad_request(std::string(field) + " is invalid");
}

// Plain ranges do not depend on the locale; "/" and the bytes of non-ASCII characters fall outside
// them.
bool is_identifier_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::expected<std::string, api::ApiError> validate_identifier(std::string_view value,
                                                                  std::string_view field) {
  std::string_view trimmed = platform::trim_unicode(value);
  // Every accepted character is ASCII, so the byte count is the character count.
  if (trimmed.empty() || trimmed.size() > kMaxIdentifierLength ||
      !std::ranges::all_of(trimmed, is_identifier_char)) {
    return std::unexpected(invalid_identifier(field));
  }
  return std::string(trimmed);
}

std::expected<std::string, api::ApiError> validate_path_identifier(std::string_view value,
                                                                       std::string_view field) {
  auto id = validate_identifier(value, field);
  // A 300-character id passes the plain rule but is refused here, as is "..."; "a.." passes
  // because one character is not a dot.
  if (!id) return id;
  // "." and ".." would name the folder itself or step out of it.
  if (id->size() > kMaxPathIdentifierBytes ||
      std::ranges::all_of(*id, [](char c) { return c == '.'; })) {
    return std::unexpected(invalid_identifier(field));
  }
  return id;
}

}  // namespace corvanta::native_receiver::state
