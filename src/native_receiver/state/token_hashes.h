// The Desktop session's token hashes never reach storage: these find and drop them
// from a token-hash map (hash to client device id).
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace corvanta::native_receiver::state {

// Removes every entry that names "desktop-ui" in any ASCII letter case.
void drop_desktop_session_tokens(std::map<std::string, std::string>& token_hashes);

// The number of entries drop_desktop_session_tokens would remove.
std::size_t count_desktop_session_tokens(const std::map<std::string, std::string>& token_hashes);

}  // namespace corvanta::native_receiver::state
