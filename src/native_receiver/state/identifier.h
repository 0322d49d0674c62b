// The rule for ids that phones send (device, resource, upload and audit ids).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "native_receiver/runtime/api_error.h"

namespace corvanta::native_receiver::state {

inline constexpr std::size_t kMaxIdentifierLength = 500;

// The value trimmed of Unicode white space when it then has 1 to 500 characters,
// each an ASCII letter, digit, "-", "." or "_"; otherwise 400 "<field> is invalid".
[[nodiscard]] std::expected<std::string, runtime::ApiError> validate_identifier(
    std::string_view value, std::string_view field);

}  // namespace corvanta::native_receiver::state
