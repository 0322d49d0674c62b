/*
 * Identifies a client by looking up the hash of its token in the receiver's map from token hash to
 * client id. Headers without the scheme or the token prefix are turned away before any hashing. A
 * hit also marks the client as seen, so authentication changes the state.
 */
#include "native_receiver/pairing/bearer_authorization.h"

#include "native_receiver/state/device_constants.h"
#include "native_receiver/state/device_token.h"
#include "platform/env.h"
#include "platform/text_trim.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::pairing {

std::optional<std::string> authenticate_bearer_token(state::NativeReceiverState& state,
                                                     std::optional<std::string_view> authorization) {
  if (!authorization || !authorization->starts_with(kBearerScheme)) return std::nullopt;
  std::string_view token = platform::trim_unicode(authorization->substr(kBearerScheme.size()));
  if (!token.starts_with(state::kDeviceTokenPrefix)) return std::nullopt;

  auto entry = state.token_hashes.find(state::hash_device_token(token));
  if (entry == state.token_hashes.end()) return std::nullopt;
  std::string client_device_id = entry->second;

  // A token can be known without a device record; then just the presence is set.
  if (auto device = state.devices.find(client_device_id); device != state.devices.end()) {
    device->second.last_seen_at = platform::format_utc_now();
  }
  // Presence uses the steady clock, so adjusting the wall clock does not distort it.
  state.presence[client_device_id] = platform::env().steady_now();
  return client_device_id;
}

}  // namespace corvanta::native_receiver::pairing
