/*
 * Copies a running receiver's state into its persisted form and writes that to the index database.
 * Persisting keeps a fixed order: check the backup folder, serialize, store the index, then write
 * the device index. The first failure ends it and is returned.
 */
#include "native_receiver/state/receiver_persist.h"

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/device_index.h"
#include "native_receiver/state/index_store.h"
#include "native_receiver/state/token_hashes.h"

namespace corvanta::native_receiver::state {

NativeReceiverPersist project_receiver_persist(const NativeReceiverState& state,
                                               std::map<std::string, NativeResource> resources) {
  NativeReceiverPersist persist;
  persist.receiver_id = state.receiver_id;
  persist.devices = state.devices;
  persist.token_hashes = state.token_hashes;
  // Filters the copy only; the running state keeps its desktop-session tokens.
  drop_desktop_session_tokens(persist.token_hashes);
  persist.uploads = state.uploads;
  persist.resources = std::move(resources);
  persist.cleanup_events = state.cleanup_events;
  return persist;
}

std::expected<void, std::string> persist_receiver_index(const NativeReceiverState& state) {
  if (auto available = ensure_backup_folder_available(state.backup_root); !available) {
    return available;
  }
  // `resources` is a by-value parameter, so the projection moves from a copy and state.resources
  // stays intact.
  auto text = native_receiver_persist_to_json(project_receiver_persist(state, state.resources));
  if (!text) return std::unexpected("unable to serialize receiver index: " + text.error());
  if (auto stored = write_receiver_index(state.database_path, *text); !stored) return stored;
  return state::write_device_index(state);
}

}  // namespace corvanta::native_receiver::state
