// Values from outside (names and ids that a phone sends) as they may appear
// inside one line of the line-based receiver log.
#pragma once

#include <string>
#include <string_view>

namespace corvanta::native_receiver::state {

// `value` with every byte that could end or disguise a log line escaped: line
// feed, carriage return and tab as \n, \r and \t, every other ASCII control
// byte and DEL as \xHH, and the UTF-8 bytes of the C1 controls and of U+2028
// and U+2029 as \xHH each; a backslash becomes \\ so that an escape in the
// value cannot pass for one made here. Every other byte is kept.
std::string log_value(std::string_view value);

}  // namespace corvanta::native_receiver::state
