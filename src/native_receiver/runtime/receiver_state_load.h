// Building a receiver's state when it starts: the persisted state from the
// space's index database (importing an older JSON index when the database has
// no committed state yet), repaired and settled, with fresh pairing machinery.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::runtime {

inline constexpr std::string_view kEmptyIndexRefusal =
    "receiver index database has no committed state; refusing to create a new receiver";
inline constexpr std::string_view kRepairedMetadataLogLine =
    "reconcile_backup_space_metadata repaired legacy visible metadata paths";
inline constexpr std::string_view kRecoveredResourcesLogLine =
    "recovered interrupted resource commit state";
inline constexpr std::string_view kDefaultReceiverName = "Corvanta Desktop";
inline constexpr std::string_view kDefaultBackupSpaceName = "Corvanta Backup Space";

// Runs once, before any thread of the receiver exists, after the caller has
// created the backup and metadata folders and taken receiver.lock; the caller
// then sets lock_file and tls_public_key_sha256. On failure nothing of the
// state survives; a failure before the index commit leaves the database as it
// was. A database that exists without a committed state (and with no older
// JSON index to import) is refused rather than taken for a new receiver.
[[nodiscard]] std::expected<state::NativeReceiverState, std::string> load_native_receiver_state(
    std::string_view base_url, const std::filesystem::path& backup_root,
    const std::filesystem::path& staging_root, std::string_view desktop_name,
    std::string_view backup_space_name, std::optional<std::string_view> backup_space_id,
    std::string_view archive_rule);

}  // namespace corvanta::native_receiver::runtime
