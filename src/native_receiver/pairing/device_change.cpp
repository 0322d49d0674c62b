/*
 * Lets a device change be undone as a whole. Before the change the caller captures the files on
 * disk and copies the affected fields in memory; if persisting then fails, it hands both to the
 * rollback, which restores memory and then disk. Both captures must be taken before the first
 * edit, and the lock must be held from then until the rollback ends, or changes made by others in
 * between would be overwritten.
 */
#include "native_receiver/pairing/device_change.h"

#include <cerrno>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/crash_safe_write.h"
#include "native_receiver/state/index_reads.h"
#include "native_receiver/state/index_store.h"
#include "native_receiver/state/path_text.h"
#include "platform/io_error.h"

namespace corvanta::native_receiver::pairing {
namespace {

std::filesystem::path devices_json_path(const state::NativeReceiverState& receiver) {
  return state::metadata_dir(receiver.backup_root) / state::kDevicesFileName;
}

std::filesystem::path device_infos_md_path(const state::NativeReceiverState& receiver) {
  return state::metadata_dir(receiver.backup_root) / state::kDeviceReportFileName;
}

// Removes the database and its WAL and shared-memory files, stopping at the
// first removal that fails for a reason other than the file being gone.
std::expected<void, std::string> remove_index_database(const std::filesystem::path& database) {
  // The -wal and -shm files are SQLite's companions of the database. A -wal file left behind could
  // be taken for part of a new database created under the same name.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path path = database;
    // += extends the file name itself, so "index.db" becomes "index.db-wal"; /= would add a path
    // component instead.
    path += suffix;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(fmt::format("unable to remove {}: {}", state::display_path(path),
                                         platform::io_error_from_errno(errno).message));
    }
  }
  return {};
}

}  // namespace

// Stops at the first read that fails and returns no partial backup, so a caller that gets a value
// can restore all three parts.
std::expected<DeviceMetadataBackup, std::string> capture_device_metadata_backup(
    const state::NativeReceiverState& receiver) {
  DeviceMetadataBackup backup;
  // Read from the disk rather than built from memory, so a rollback returns to what was really
  // committed.
  auto snapshot = state::load_receiver_index_snapshot(receiver.database_path);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  backup.index_snapshot = std::move(*snapshot);
  auto devices = state::read_optional_file(devices_json_path(receiver));
  if (!devices) return std::unexpected(std::move(devices.error()));
  backup.devices_json = std::move(*devices);
  auto infos = state::read_optional_file(device_infos_md_path(receiver));
  if (!infos) return std::unexpected(std::move(infos.error()));
  backup.device_infos_md = std::move(*infos);
  return backup;
}

// Copies whole containers, so later edits to the receiver do not reach the copy. The library index
// is taken together with the uploads and resources it is built from, as restoring one without the
// others would leave them out of step. A field added here must also be put back in
// rollback_device_change.
ReceiverStateCopy copy_receiver_state(const state::NativeReceiverState& receiver) {
  return ReceiverStateCopy{
      .pairing_code = receiver.pairing_code,
      .pairing_code_expires_at = receiver.pairing_code_expires_at,
      .rebind_authorized = receiver.rebind_authorized,
      .pairing_locked = receiver.pairing_locked,
      .pairing_failure_count = receiver.pairing_failure_count,
      .pairing_failures_by_source = receiver.pairing_failures_by_source,
      .pairing_replays = receiver.pairing_replays,
      .presence = receiver.presence,
      .devices = receiver.devices,
      .token_hashes = receiver.token_hashes,
      .uploads = receiver.uploads,
      .resources = receiver.resources,
      .cleanup_events = receiver.cleanup_events,
      .library_index = receiver.library_index,
  };
}

// Takes the copy by value, so its containers are moved back into the receiver instead of being
// copied a second time.
std::string rollback_device_change(state::NativeReceiverState& receiver, ReceiverStateCopy copy,
                                   const DeviceMetadataBackup& backup,
                                   std::string_view persist_failure) {
  receiver.pairing_code = std::move(copy.pairing_code);
  receiver.pairing_code_expires_at = copy.pairing_code_expires_at;
  receiver.rebind_authorized = std::move(copy.rebind_authorized);
  receiver.pairing_locked = copy.pairing_locked;
  receiver.pairing_failure_count = copy.pairing_failure_count;
  receiver.pairing_failures_by_source = std::move(copy.pairing_failures_by_source);
  receiver.pairing_replays = std::move(copy.pairing_replays);
  receiver.presence = std::move(copy.presence);
  receiver.devices = std::move(copy.devices);
  receiver.token_hashes = std::move(copy.token_hashes);
  receiver.uploads = std::move(copy.uploads);
  receiver.resources = std::move(copy.resources);
  receiver.cleanup_events = std::move(copy.cleanup_events);
  receiver.library_index = std::move(copy.library_index);

  std::vector<std::string> failures;
  // Without a snapshot there was no committed index before the change, so the files created since
  // are removed; writing an empty index instead would not bring back that state.
  auto database = backup.index_snapshot
                      ? state::write_receiver_index(receiver.database_path, *backup.index_snapshot)
                      : remove_index_database(receiver.database_path);
  // Failures are collected rather than returned, so a database that cannot be restored does not
  // keep the two device files from being restored.
  if (!database) failures.push_back(fmt::format("database restore failed: {}", database.error()));
  if (auto restored = state::restore_metadata_file(receiver.backup_root, devices_json_path(receiver),
                                                   backup.devices_json);
      !restored) {
    failures.push_back(fmt::format("devices.json restore failed: {}", restored.error()));
  }
  if (auto restored =
          state::restore_metadata_file(receiver.backup_root, device_infos_md_path(receiver),
                                       backup.device_infos_md);
      !restored) {
    failures.push_back(fmt::format("DeviceInfos.md restore failed: {}", restored.error()));
  }
  // The original failure leads in both cases. With "disk full" and a failed devices.json the text
  // is "disk full; receiver persistence rollback also failed: devices.json restore failed: ...";
  // further failures follow, separated by "; ".
  if (failures.empty()) return std::string(persist_failure);
  return fmt::format("{}; receiver persistence rollback also failed: {}", persist_failure,
                     fmt::join(failures, "; "));
}

}  // namespace corvanta::native_receiver::pairing
