// The rule for ids that phones send (device, resource, upload and audit ids).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "native_receiver/api/api_error.h"

namespace corvanta::native_receiver::state {

inline constexpr std::size_t kMaxIdentifierLength = 500;

// The longest file name component the file systems of a backup folder accept.
inline constexpr std::size_t kMaxPathIdentifierBytes = 255;

// The value trimmed of Unicode white space when it then has 1 to 500 characters,
// each an ASCII letter, digit, "-", "." or "_"; otherwise 400 "<field> is invalid".
[[nodiscard]] std::expected<std::string, api::ApiError> validate_identifier(
    std::string_view value, std::string_view field);

// validate_identifier for an id that becomes a file name (resource and upload
// ids name staging files): also refuses, with the same error, an id made only
// of dots and one longer than kMaxPathIdentifierBytes.
[[nodiscard]] std::expected<std::string, api::ApiError> validate_path_identifier(
    std::string_view value, std::string_view field);

}  // namespace corvanta::native_receiver::state
