// Percent-encoding of query values (pairing link, desktop client queries).
#pragma once

#include <string>
#include <string_view>

namespace corvanta::native_receiver::state {

// Keeps A-Z, a-z, 0-9 and "-._~"; every other byte of the UTF-8 text becomes
// "%XX" with upper-case hex digits (a blank is "%20", "é" is "%C3%A9").
std::string percent_encode(std::string_view text);

}  // namespace corvanta::native_receiver::state
