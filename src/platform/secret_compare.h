// Comparing a presented secret (a bearer token, a token in a URL) with the one
// held, without the time taken telling how much of it was right.
#pragma once

#include <string_view>

namespace corvanta::platform {

// Equal lengths and bytes, in time independent of where they differ; an empty
// expected secret matches nothing.
[[nodiscard]] bool token_matches(std::string_view expected, std::string_view given);

}  // namespace corvanta::platform
