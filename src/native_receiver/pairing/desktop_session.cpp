/*
 * Gives the desktop program a fresh token and makes it the one valid token of the reserved client.
 * Memory is changed first, then the base state and the device files are written in that order, and
 * the log line follows once both writes succeeded. The plain token leaves in the returned record,
 * while the receiver keeps its hash.
 */
#include "native_receiver/pairing/desktop_session.h"

#include <fmt/format.h>

#include "native_receiver/state/device_index.h"
#include "native_receiver/state/device_token.h"
#include "native_receiver/state/index_store.h"
#include "native_receiver/state/receiver_log.h"
#include "native_receiver/state/receiver_persist.h"
#include "platform/text_trim.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::pairing {

namespace {

// The persisted view without resources, written as the base row.
std::expected<void, std::string> store_base_state(const state::NativeReceiverState& receiver) {
  // The empty second argument leaves the resources out of the projection.
  const state::NativeReceiverPersist persist = state::project_receiver_persist(receiver, {});
  auto text = state::native_receiver_persist_to_json(persist);
  if (!text) return std::unexpected("unable to serialize receiver base state: " + text.error());
  // On a fresh folder this is the first write: the index must appear with its base row.
  return state::write_receiver_base_state_at(receiver.database_path, *text);
}

}  // namespace

std::expected<DesktopAuthorization, std::string> authorize_desktop_session(state::NativeReceiverState& receiver) {
  const std::string now = platform::format_utc_now();
  const std::string client_id(state::kDesktopClientId);
  std::string paired_at = now;
  // Authorizing again keeps the first pairing time. A record whose time is blank is treated like a
  // missing one and gets the current time.
  if (auto existing = receiver.devices.find(client_id); existing != receiver.devices.end() &&
                                                        !platform::trim_unicode(existing->second.paired_at).empty()) {
    paired_at = existing->second.paired_at;
  }
  // Generated before anything is changed, so a failure here leaves the old token and record in
  // force.
  auto token = state::generate_device_token();
  if (!token) return std::unexpected(std::move(token.error()));

  // Erasing comes before inserting; the other order would remove the new hash too, as both entries
  // carry the same client id.
  std::erase_if(receiver.token_hashes, [&](const auto& entry) { return entry.second == client_id; });
  receiver.token_hashes[state::hash_device_token(*token)] = client_id;
  // Built from scratch, so fields not set here fall back to their defaults instead of carrying
  // over from the earlier record.
  state::NativeDevice device;
  device.client_device_id = client_id;
  device.client_device_name = std::string(kDesktopDeviceName);
  device.paired_at = paired_at;
  device.last_seen_at = now;
  receiver.devices[client_id] = std::move(device);

  // If the device files fail after this write, the base row already holds the new record.
  if (auto stored = store_base_state(receiver); !stored) return std::unexpected(std::move(stored.error()));
  if (auto written = state::write_device_index(receiver); !written) return std::unexpected(std::move(written.error()));
  state::append_receiver_log(receiver,
                             state::LogLine("desktop_session_authorized client_device_id={} backup_space={}",
                                         state::log_text(client_id), state::log_text(receiver.backup_space_name)));
  return DesktopAuthorization{
      .receiver_name = receiver.receiver_name,
      .desktop_name = receiver.desktop_name,
      .backup_space_name = receiver.backup_space_name,
      .backup_space_id = receiver.backup_space_id,
      .base_url = receiver.base_url,
      .client_device_id = client_id,
      .paired_at = std::move(paired_at),
      .desktop_token = std::move(*token),
  };
}

}  // namespace corvanta::native_receiver::pairing
