// Small text rules shared by the request reader, the body readers and the URL
// module: numbers with an optional "+", line ends, ASCII case, UTF-8 validity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::platform {

// An optional single "+" and one or more digits of `base` (10 or 16), nothing
// else, fitting in 64 bits.
std::optional<std::uint64_t> parse_unsigned_plus(std::string_view text, int base);

// The text without every carriage return and line feed at its end.
std::string_view strip_line_end(std::string_view line);

std::string ascii_lower(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

bool is_valid_utf8(std::string_view text);

}  // namespace corvanta::platform
