// The local status of every configured backup space, polled by the window about
// once a second: the folder's state, what the index says about devices,
// resources and the latest upload, what the running receiver reports live, the
// room on the folder's volume and the last receiver log lines. Reads only; runs
// on a worker of the command pool, never on the GTK main loop. The index is
// read only when its files changed since the poll that last read it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/backup_space.h"
#include "desktop/backup_space_receiver_sessions.h"
#include "desktop/desktop_settings.h"
#include "native_receiver/runtime/receiver_status.h"
#include "native_receiver/state/native_resource.h"
#include "platform/env.h"

namespace corvanta::space_status {

inline constexpr std::size_t kLocalStatusMergedLogLines = 160;
inline constexpr std::size_t kLocalStatusShownLogLines = 8;

// Written with its 54 keys in declaration order; absent values as null.
struct BackupSpaceLocalStatus {
  std::string id;
  std::string name;
  std::string path;
  bool path_exists = false;
  bool path_is_directory = false;
  bool backup_volume_mismatch = false;
  bool backup_volume_unmounted = false;
  std::uint64_t device_count = 0;
  bool device_connected = false;
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::optional<nlohmann::json> device_info;
  std::optional<std::string> device_model;
  std::optional<std::string> device_model_identifier;
  std::optional<std::string> device_system_label;
  std::optional<std::string> device_folder_name;  // always null
  std::optional<std::string> device_last_seen_at;
  std::uint64_t resource_count = 0;
  std::uint64_t verified_resource_count = 0;
  std::uint64_t verified_bytes = 0;
  std::optional<std::uint64_t> backup_volume_capacity_bytes;
  std::optional<std::uint64_t> backup_volume_available_bytes;
  std::uint64_t pending_resource_count = 0;
  std::uint64_t uploading_resource_count = 0;
  std::uint64_t failed_resource_count = 0;
  std::uint64_t audit_failed_resource_count = 0;
  std::uint64_t received_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::optional<std::string> active_resource_name;
  std::uint64_t active_resource_received_bytes = 0;
  std::uint64_t active_resource_total_bytes = 0;
  double active_resource_bytes_per_second = 0.0;
  std::optional<std::string> active_resource_started_at;
  std::optional<std::string> active_resource_updated_at;
  std::vector<native_receiver::state::ActiveResource> active_resources;
  std::optional<std::string> active_upload_id;
  std::optional<std::string> active_upload_started_at;
  std::optional<std::string> active_upload_updated_at;
  std::uint64_t active_upload_resource_count = 0;
  std::uint64_t active_upload_completed_resource_count = 0;
  std::uint64_t active_upload_pending_resource_count = 0;
  std::uint64_t active_upload_uploading_resource_count = 0;
  std::uint64_t active_upload_failed_resource_count = 0;
  std::uint64_t active_upload_audit_failed_resource_count = 0;
  std::uint64_t active_upload_received_bytes = 0;
  std::uint64_t active_upload_total_bytes = 0;
  double active_upload_bytes_per_second = 0.0;
  std::optional<std::string> latest_upload_at;
  std::optional<std::string> receiver_url;
  std::optional<std::uint16_t> receiver_port;
  std::uint64_t receiver_uptime_seconds = 0;
  bool receiver_running = false;
  std::string receiver_log_path;
  std::vector<std::string> receiver_log_lines;  // at most 8, redacted, oldest first
};

// One compact JSON object; a rate that is not finite is null.
[[nodiscard]] std::expected<std::string, std::string> serialize_backup_space_local_status(
    const BackupSpaceLocalStatus& status);

// The records as one JSON array.
[[nodiscard]] std::expected<std::string, std::string> serialize_backup_space_local_statuses(
    const std::vector<BackupSpaceLocalStatus>& statuses);

// The key and trimmed "created_at" of an upload record that has one.
std::optional<std::pair<std::string, std::string>> read_upload_created_at(std::string_view upload_id,
                                                                          const nlohmann::json& upload);

// The space records a volume, the path does not exist, and the nearest existing
// folder above it lies on another volume: the drive is not mounted where the
// path expects it. False on any error on the way.
bool is_backup_volume_unmounted(const std::filesystem::path& path,
                                const std::optional<platform::VolumeIdentity>& volume_identity);

// One record. An unavailable folder is not read further (only its flags and its
// log path); an available one has its legacy layout moved into place first.
// The index's figures are those of the last read while a stat of each index
// file shows it unchanged and older than two seconds. Fails with the index's
// error text.
[[nodiscard]] std::expected<BackupSpaceLocalStatus, std::string> compute_backup_space_local_status(
    const desktop::BackupSpace& space, const native_receiver::runtime::NativeReceiverStatus* running);

// One record per configured space in settings order; the sessions lock is held
// only while the running receivers are snapshotted. The first failure is the
// result ("backup space receiver session lock failed" for a poisoned lock).
[[nodiscard]] std::expected<std::vector<BackupSpaceLocalStatus>, std::string> collect_backup_space_local_statuses(
    const desktop::DesktopSettings& settings, desktop::BackupSpaceReceiverSessions& sessions);

}  // namespace corvanta::space_status
