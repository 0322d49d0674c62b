// Trimming by the Unicode White_Space property, on UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvanta::platform {

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// The byte length of the white-space character that starts at `pos` of UTF-8
// `text`, or 0 when none starts there (invalid UTF-8 is never white space).
// Requires: pos < text.size().
std::size_t unicode_white_space_at(std::string_view text, std::size_t pos);

// The text without leading and trailing Unicode white space. Invalid UTF-8 is
// never white space, so it is kept as it stands.
std::string_view trim_unicode(std::string_view text);

// The text without trailing Unicode white space.
std::string_view trim_unicode_end(std::string_view text);

}  // namespace corvanta::platform
