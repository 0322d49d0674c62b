// The Desktop session: the desktop program's own client of a receiver, the reserved
// device "desktop-ui". Each authorization issues a new device token, drops every
// earlier Desktop token and keeps the new token's hash in memory only.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::pairing {

inline constexpr std::string_view kDesktopDeviceName = "Corvanta Desktop UI";

// The result of an authorization. `desktop_token` travels beside the record and is
// never part of its JSON form.
struct DesktopAuthorization {
  std::string receiver_name;
  std::string desktop_name;
  std::optional<std::string> backup_space_name;
  std::optional<std::string> backup_space_id;
  std::string base_url;
  std::string client_device_id;
  std::string paired_at;
  std::string desktop_token;

  bool operator==(const DesktopAuthorization&) const = default;
};

// Issues the new token, upserts the "desktop-ui" device record, stores the base
// state and the device files and logs the authorization. A failure to store leaves
// the new token and record in memory (no rollback).
// Requires: the receiver lock is held.
[[nodiscard]] std::expected<DesktopAuthorization, std::string> authorize_desktop_session(
    state::NativeReceiverState& state);

// One compact JSON object in field order, absent optional fields as null, without
// the token.
[[nodiscard]] std::string serialize_desktop_authorization(const DesktopAuthorization& authorization);

}  // namespace corvanta::native_receiver::pairing
