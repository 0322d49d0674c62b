// The layout of a backup space: the metadata folder and the names of its files.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvanta::native_receiver::state {

inline constexpr std::string_view kMetadataDirName = ".corvanta";
inline constexpr std::string_view kIndexFileName = "index.sqlite3";
inline constexpr std::string_view kLockFileName = "receiver.lock";
inline constexpr std::string_view kLogsDirName = "logs";
inline constexpr std::string_view kReceiverLogFileName = "receiver.log";
inline constexpr std::string_view kStagingDirName = "tmp";
inline constexpr std::string_view kDevicesFileName = "devices.json";
inline constexpr std::string_view kDeviceReportFileName = "DeviceInfos.md";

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

}  // namespace corvanta::native_receiver::state
