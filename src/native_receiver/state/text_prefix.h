// Cutting UTF-8 text to a number of characters without splitting a character.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvanta::native_receiver::state {

// The first `count` characters (Unicode scalar values) of `text`. A byte that
// is not part of a well-formed sequence counts as one character of its own, so
// the cut never falls inside a sequence.
std::string_view leading_characters(std::string_view text, std::size_t count);

}  // namespace corvanta::native_receiver::state
