// The pretty layout of the settings file, made from compact JSON text: each
// member and element on its own line, two blanks per level, ": " after a key,
// empty containers as "[]" and "{}", no line feed after the last bracket.
#pragma once

#include <string>
#include <string_view>

namespace corvanta::desktop {

// Requires: `compact` is JSON without whitespace outside strings (the record writers' output).
std::string pretty_json_layout(std::string_view compact);

}  // namespace corvanta::desktop
