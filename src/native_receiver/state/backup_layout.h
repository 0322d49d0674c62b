// The layout of a backup space: the metadata folder and the names of its files.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace corvanta::native_receiver::state {

inline constexpr std::string_view kMetadataDirName = ".corvanta";
inline constexpr std::string_view kIndexFileName = "index.sqlite3";
inline constexpr std::string_view kLockFileName = "receiver.lock";
inline constexpr std::string_view kLogsDirName = "logs";
inline constexpr std::string_view kReceiverLogFileName = "receiver.log";
inline constexpr std::string_view kStagingDirName = "tmp";
inline constexpr std::string_view kDevicesFileName = "devices.json";
inline constexpr std::string_view kDeviceReportFileName = "DeviceInfos.md";

// Older layouts that the receiver still finds and migrates.
inline constexpr std::string_view kLegacyMetadataIndexFileName = "receiver-index.json";  // in .corvanta
inline constexpr std::string_view kLegacyRootIndexFileName = "corvanta_native_index.json";
inline constexpr std::string_view kLegacyLogsDirName = ".corvanta_logs";
inline constexpr std::string_view kLegacyStagingDirName = ".corvanta_tmp";

inline constexpr std::string_view kBackupFolderUnavailable =
    "The backup folder is unavailable. Connect the original drive or choose another folder.";

inline std::filesystem::path metadata_dir(const std::filesystem::path& backup_root) {
  return backup_root / kMetadataDirName;
}
inline std::filesystem::path receiver_log_path(const std::filesystem::path& backup_root) {
  return metadata_dir(backup_root) / kLogsDirName / kReceiverLogFileName;
}
inline std::filesystem::path index_database_path(const std::filesystem::path& backup_root) {
  return metadata_dir(backup_root) / kIndexFileName;
}
inline std::filesystem::path staging_dir(const std::filesystem::path& backup_root) {
  return metadata_dir(backup_root) / kStagingDirName;
}


// The receiver's one availability rule: the backup root is an existing folder.
// Anything else (a path that cannot be queried included) fails with
// kBackupFolderUnavailable.
[[nodiscard]] std::expected<void, std::string> ensure_backup_folder_available(
    const std::filesystem::path& backup_root);

// The same for a running receiver that recorded its folder's device when it
// started: a folder now on another device (its drive unmounted lazily under the
// receiver, leaving the bare mount point) is unavailable too.
[[nodiscard]] std::expected<void, std::string> ensure_backup_folder_available(
    const std::filesystem::path& backup_root, std::optional<dev_t> recorded_device);

// The first of .corvanta/receiver-index.json and corvanta_native_index.json that is a
// regular file (a link to one does not count).
std::optional<std::filesystem::path> find_legacy_receiver_index_file(
    const std::filesystem::path& backup_root);

// Removes both legacy index files where they are regular files. A failure other than
// "not found" stops at that file with "receiver index migration committed but legacy
// index cleanup failed at {path}: {error}".
[[nodiscard]] std::expected<void, std::string> remove_legacy_receiver_index_files(
    const std::filesystem::path& backup_root);

}  // namespace corvanta::native_receiver::state
