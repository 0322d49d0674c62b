// Trimming by the Unicode White_Space property, on UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace corvanta::platform {

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// The text without leading and trailing Unicode white space. Invalid UTF-8 is
// never white space, so it is kept as it stands.
std::string_view trim_unicode(std::string_view text);

}  // namespace corvanta::platform
