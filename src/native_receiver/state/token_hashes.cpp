/*
 * Both functions apply one shared predicate to the map's value, the client device id, so the count
 * matches exactly what a drop would remove; the hash in the key plays no part.
 */
#include "native_receiver/state/token_hashes.h"

#include <algorithm>
#include <string_view>

#include "native_receiver/state/ascii_text.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::state {
namespace {

bool is_desktop_session_client(std::string_view client_device_id) {
  // Only the stored id is lowered, so the match needs kDesktopClientId to be in lower case
  // already.
  return ascii_lowercase(client_device_id) == kDesktopClientId;
}

}  // namespace

void drop_desktop_session_tokens(std::map<std::string, std::string>& token_hashes) {
  std::erase_if(token_hashes, [](const auto& entry) { return is_desktop_session_client(entry.second); });
}

std::size_t count_desktop_session_tokens(const std::map<std::string, std::string>& token_hashes) {
  return static_cast<std::size_t>(std::ranges::count_if(
      token_hashes, [](const auto& entry) { return is_desktop_session_client(entry.second); }));
}

}  // namespace corvanta::native_receiver::state
