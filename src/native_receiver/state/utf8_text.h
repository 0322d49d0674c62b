// Byte strings (Linux file names, texts from the disk) as valid UTF-8 text.
#pragma once

#include <string>
#include <string_view>

#include "platform/http_text.h"

namespace corvanta::native_receiver::state {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
using platform::is_valid_utf8;

// The number of Unicode scalar values of well-formed UTF-8 text (its lead bytes).
std::size_t count_scalar_values(std::string_view utf8);

// The bytes as UTF-8 text: every ill-formed sequence (each maximal subpart of
// one) becomes U+FFFD, so the result can always be written as JSON.
std::string lossy_utf8(std::string_view bytes);

}  // namespace corvanta::native_receiver::state
