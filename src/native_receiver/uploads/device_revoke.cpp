/*
 * Takes one device, or all phones, out of the receiver state and stores the result. Both entry
 * points keep the same order: snapshot, erase, purge, rebuild the library index, store. The
 * snapshots must come before the first erase, because a failed store is rolled back from them.
 * revoke_device works on a state its caller has locked, while unpair_phones takes the lock itself.
 */
#include "native_receiver/uploads/device_revoke.h"

#include <set>
#include <utility>
#include <vector>

#include "native_receiver/pairing/device_change.h"
#include "native_receiver/pairing/device_purge.h"
#include "native_receiver/pairing/phone_selection.h"
#include "native_receiver/state/library_index.h"
#include "native_receiver/state/receiver_persist.h"
#include "native_receiver/uploads/staged_files.h"

namespace corvanta::native_receiver::uploads {
namespace {

void rebuild_index(state::NativeReceiverState& state) {
  state::rebuild_library_index(state.library_index, state.resources, state.uploads, state.cleanup_events);
}

bool purge_removed_anything(const pairing::PurgedDeviceRecords& purged) {
  return !purged.resources.empty() || !purged.uploads.empty();
}

// Stores the changed state; on failure puts memory, index and device files back
// and gives the rollback's text. The purged staging files go only after the store.
std::expected<void, std::string> store_device_change(state::NativeReceiverState& state,
                                                     pairing::ReceiverStateCopy before,
                                                     const pairing::DeviceMetadataBackup& backup,
                                                     const pairing::PurgedDeviceRecords& purged) {
  if (auto persisted = state::persist_receiver_index(state); !persisted) {
    return std::unexpected(
        pairing::rollback_device_change(state, std::move(before), backup, persisted.error()));
  }
  // Deleted files cannot be rolled back: removing them ahead of the persist could leave restored
  // records whose staged bytes are gone.
  remove_staged_upload_files(state, purged.resources);
  return {};
}

}  // namespace

std::expected<nlohmann::json, api::ApiError> revoke_device(state::NativeReceiverState& state,
                                                           std::string_view target_id,
                                                           std::string_view caller_id) {
  // Decided before anything is captured or erased. Phone A may name A but is refused for B; the
  // Desktop session may name either.
  if (caller_id != state::kDesktopClientId && caller_id != target_id) {
    return std::unexpected(api::api_error_forbidden(kOnlyDesktopRevokesOthers));
  }
  auto backup = pairing::capture_device_metadata_backup(state);
  if (!backup) return std::unexpected(api::api_error_internal_from_string(std::move(backup.error())));
  pairing::ReceiverStateCopy before = pairing::copy_receiver_state(state);

  // An owned copy, which stays valid even if target_id views text inside a record erased below.
  const std::string target(target_id);
  const bool removed_device = state.devices.erase(target) > 0;
  const bool removed_replay = state.pairing_replays.erase(target) > 0;
  // Not counted in the result: a call that finds nothing but a presence entry answers revoked
  // false.
  state.presence.erase(target);
  // The entries hold the device id as their value, so all of them are walked, and one device may
  // lose several tokens.
  const std::size_t removed_tokens =
      std::erase_if(state.token_hashes, [&](const auto& entry) { return entry.second == target; });
  const pairing::PurgedDeviceRecords purged = pairing::purge_device_records(state, {target});
  rebuild_index(state);
  const bool revoked = removed_device || removed_replay || removed_tokens > 0 || purge_removed_anything(purged);

  if (auto stored = store_device_change(state, std::move(before), *backup, purged); !stored) {
    return std::unexpected(api::api_error_internal_from_string(std::move(stored.error())));
  }
  return nlohmann::json{{"client_device_id", target}, {"revoked", revoked}};
}

std::expected<bool, std::string> unpair_phones(const state::SharedReceiverState& receiver) {
  if (!receiver) return false;
  // Held until the function returns, so the snapshot, the changes and the store or rollback happen
  // under one lock.
  auto guard = receiver->lock();
  if (!guard) return std::unexpected(std::string("receiver lock failed"));
  state::NativeReceiverState& state = **guard;

  auto backup = pairing::capture_device_metadata_backup(state);
  if (!backup) return std::unexpected(std::move(backup.error()));
  pairing::ReceiverStateCopy before = pairing::copy_receiver_state(state);

  // Collected before the erase, because the presence loop and the purge still need the ids once
  // the device records are gone.
  const std::vector<std::string> phones = pairing::collect_phone_device_ids(state.devices);
  std::size_t removed_devices = 0;
  for (const std::string& id : phones) removed_devices += state.devices.erase(id);
  for (const std::string& id : phones) state.presence.erase(id);
  const auto tokens = pairing::collect_phone_token_entries(state.token_hashes);
  for (const auto& [hash, client] : tokens) state.token_hashes.erase(hash);

  // Joins three sources, so a phone left in just one of them is purged too. With phone A, tokens
  // of A and B and a replay key C, the set is A, B, C.
  std::set<std::string> ids(phones.begin(), phones.end());
  for (const auto& [hash, client] : tokens) ids.insert(client);
  for (const auto& [key, replay] : state.pairing_replays) {
    if (pairing::is_phone_replay_key(key)) ids.insert(key);
  }
  std::size_t removed_replays = 0;
  // Erased in a loop of its own, since erasing while walking pairing_replays could invalidate the
  // walk's iterator.
  for (const std::string& id : ids) removed_replays += state.pairing_replays.erase(id);
  const pairing::PurgedDeviceRecords purged = pairing::purge_device_records(state, ids);
  rebuild_index(state);

  // Presence entries do not count as a removal here either. Nothing is written, and the snapshots
  // are simply dropped.
  if (removed_devices == 0 && removed_replays == 0 && tokens.empty() && !purge_removed_anything(purged)) {
    return false;
  }
  if (auto stored = store_device_change(state, std::move(before), *backup, purged); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  return true;
}

}  // namespace corvanta::native_receiver::uploads
