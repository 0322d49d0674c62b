#include "native_receiver/pairing/bearer_authorization.h"

#include <algorithm>

#include "native_receiver/pairing/device_token.h"
#include "native_receiver/pairing/pairing_constants.h"
#include "native_receiver/state/ascii_text.h"
#include "native_receiver/state/text_trim.h"
#include "native_receiver/state/utc_time.h"
#include "platform/env.h"

namespace corvanta::native_receiver::pairing {
namespace {

bool is_desktop_session_client(std::string_view client_device_id) {
  return state::ascii_lowercase(client_device_id) == state::kDesktopClientId;
}

}  // namespace

std::optional<std::string> authenticate_bearer_token(state::NativeReceiverState& state,
                                                     std::optional<std::string_view> authorization) {
  if (!authorization || !authorization->starts_with(kBearerScheme)) return std::nullopt;
  std::string_view token = state::trim_unicode(authorization->substr(kBearerScheme.size()));
  if (!token.starts_with(kDeviceTokenPrefix)) return std::nullopt;

  auto entry = state.token_hashes.find(hash_device_token(token));
  if (entry == state.token_hashes.end()) return std::nullopt;
  std::string client_device_id = entry->second;

  if (auto device = state.devices.find(client_device_id); device != state.devices.end()) {
    device->second.last_seen_at = state::format_utc_now();
  }
  state.presence[client_device_id] = platform::env().steady_now();
  return client_device_id;
}

void drop_desktop_session_tokens(std::map<std::string, std::string>& token_hashes) {
  std::erase_if(token_hashes, [](const auto& entry) { return is_desktop_session_client(entry.second); });
}

std::size_t count_desktop_session_tokens(const std::map<std::string, std::string>& token_hashes) {
  return static_cast<std::size_t>(std::ranges::count_if(
      token_hashes, [](const auto& entry) { return is_desktop_session_client(entry.second); }));
}

}  // namespace corvanta::native_receiver::pairing
