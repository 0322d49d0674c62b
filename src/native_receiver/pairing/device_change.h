// The all-or-nothing frame of a device change (pairing, revoking): what memory,
// the index database and the two device files held before the change, and the
// rollback that puts all three back when storing the new state failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "native_receiver/state/library_index.h"
#include "native_receiver/state/native_device.h"
#include "native_receiver/state/native_receiver_persist.h"
#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::pairing {

// The on-disk half: each value as it was, none where nothing was there.
struct DeviceMetadataBackup {
  std::optional<std::string> index_snapshot;  // the committed index, resources merged in
  std::optional<std::string> devices_json;
  std::optional<std::string> device_infos_md;
};

// The in-memory half: the fields a device change may touch. The invitation,
// the digest key and the receiver's identity and paths are not part of it and
// survive a rollback as they are.
struct ReceiverStateCopy {
  std::string pairing_code;
  std::uint64_t pairing_code_expires_at = 0;
  std::optional<std::string> rebind_authorized;
  bool pairing_locked = false;
  std::uint16_t pairing_failure_count = 0;
  std::map<std::string, std::uint8_t> pairing_failures_by_source;
  std::map<std::string, state::PairingReplay> pairing_replays;
  std::map<std::string, std::chrono::steady_clock::time_point> presence;
  std::map<std::string, state::NativeDevice> devices;
  std::map<std::string, std::string> token_hashes;
  std::map<std::string, state::NativeUpload> uploads;
  std::map<std::string, state::NativeResource> resources;
  std::vector<state::NativeCleanupEvent> cleanup_events;
  state::ReceiverLibraryIndex library_index;
};

// Reads the committed index, devices.json and DeviceInfos.md; changes nothing.
// Fails with the text of the first read that failed.
// Requires: the receiver lock is held.
[[nodiscard]] std::expected<DeviceMetadataBackup, std::string> capture_device_metadata_backup(
    const state::NativeReceiverState& receiver);

// Requires: the receiver lock is held.
ReceiverStateCopy copy_receiver_state(const state::NativeReceiverState& receiver);

// Restores memory, then the database (the snapshot, or no database files at all
// when there was no committed state), then both device files. Every step runs;
// returns `persist_failure` alone when all of them succeeded, otherwise
// "<persist_failure>; receiver persistence rollback also failed: <failures>".
// Requires: the receiver lock is held, since the backup was captured.
std::string rollback_device_change(state::NativeReceiverState& receiver, ReceiverStateCopy copy,
                                   const DeviceMetadataBackup& backup,
                                   std::string_view persist_failure);

}  // namespace corvanta::native_receiver::pairing
