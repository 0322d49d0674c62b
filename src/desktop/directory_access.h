// Taking back a directory grant that the index records for a paired phone. This
// platform never creates grants; revoking one is guarded against the space's
// folder changing or the phone re-pairing between the desktop's reads and the
// write, by the receiver root and the phone's token hash.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/backup_space_receiver_sessions.h"
#include "native_receiver/runtime/receiver_handle.h"
#include "native_receiver/state/native_device.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::desktop {

inline constexpr std::string_view kDirectoryAccessReceiverLockFailed = "Receiver lock failed";
inline constexpr std::string_view kBackupReceiverNotRunning = "Backup receiver is not running";
inline constexpr std::string_view kPairedIphoneUnavailable = "Paired iPhone is unavailable";
inline constexpr std::string_view kBackupSpaceOrPairingChanged = "Backup space or device pairing changed";
inline constexpr std::string_view kBackupDirectoryAccessUnavailable = "Backup directory access is unavailable";
inline constexpr std::string_view kUnableToSaveDirectoryAccess = "Unable to save directory access";

// The space by its trimmed id ("backup space is not configured"), its
// availability, then under the sessions lock ("Receiver lock failed") the entry
// of the id exactly as given ("Backup receiver is not running"): the phone's
// token hash is read, and the grant cleared against that hash and the space's path.
[[nodiscard]] std::expected<void, std::string> revoke_backup_directory_access(
    std::string_view space_id, std::string_view client_device_id, BackupSpaceReceiverSessions& sessions);

// find_device_token_hash under the slot's receiver lock: "Backup receiver is not
// running" for an empty slot, "Receiver lock failed" for a poisoned lock.
[[nodiscard]] std::expected<std::string, std::string> read_paired_device_token_hash(
    native_receiver::runtime::NativeReceiverHandle& slot, std::string_view client_device_id);

// The first token hash, in map order, owned by the paired phone `client_device_id`
// (a key of the device records, untrimmed); "Paired iPhone is unavailable" for the
// Desktop session's id, an unknown id and a phone without a token.
// Requires: the receiver lock is held.
[[nodiscard]] std::expected<std::string, std::string> find_device_token_hash(
    const native_receiver::state::NativeReceiverState& state, std::string_view client_device_id);

// Under the slot's receiver lock: the receiver's root must be `expected_root`
// component by component and the phone's hash still `expected_hash` ("Backup
// space or device pairing changed"); a grant given is refused ("Backup directory
// access is unavailable"); without one the recorded grant is cleared.
[[nodiscard]] std::expected<void, std::string> apply_backup_directory_grant(
    native_receiver::runtime::NativeReceiverHandle& slot, std::string_view client_device_id,
    std::string_view expected_hash, const std::filesystem::path& expected_root,
    const std::optional<native_receiver::state::DirectoryGrant>& grant);

// Sets or clears the phone's directory_grant in the index's base row in one
// BEGIN IMMEDIATE transaction (updated_at refreshed), and only after the commit in
// memory. Any failure of the index is "Unable to save directory access" and
// changes neither. Requires: the receiver lock is held.
[[nodiscard]] std::expected<void, std::string> persist_device_directory_grant(
    native_receiver::state::NativeReceiverState& state, std::string_view client_device_id,
    const std::optional<native_receiver::state::DirectoryGrant>& grant);

}  // namespace corvanta::desktop
