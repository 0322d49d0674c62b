// The status snapshot of a running receiver: where it listens, which backup space
// it serves, which phone was last active and how far the transfers stand. A plain
// value; taking it changes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_receiver/runtime/receiver_handle.h"
#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::runtime {

inline constexpr std::uint8_t kReceiverProtocolVersion = 2;
inline constexpr std::size_t kMaxActiveResources = 12;
inline constexpr std::chrono::seconds kDeviceConnectedWindow{120};

// Every field but the last is written to JSON, in declaration order.
struct NativeReceiverStatus {
  std::string receiver_url;
  std::uint16_t port = 0;
  std::uint8_t protocol_version = kReceiverProtocolVersion;
  std::string tls_public_key_sha256;
  std::uint64_t uptime_seconds = 0;
  std::string backup_root;
  std::string desktop_name;
  std::string backup_space_name;
  std::optional<std::string> backup_space_id;
  bool running = true;
  std::optional<std::uint32_t> pid;  // always none
  std::uint64_t device_count = 0;
  bool device_connected = false;
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::optional<nlohmann::json> device_info;
  std::optional<std::string> device_folder_name;  // always none
  std::optional<std::string> device_last_seen_at;
  std::uint64_t resource_count = 0;
  std::uint64_t verified_resource_count = 0;
  std::uint64_t verified_bytes = 0;
  std::uint64_t pending_resource_count = 0;
  std::uint64_t uploading_resource_count = 0;
  std::uint64_t failed_resource_count = 0;
  std::uint64_t audit_failed_resource_count = 0;
  std::uint64_t received_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::optional<std::string> active_resource_name;
  std::uint64_t active_resource_received_bytes = 0;
  std::uint64_t active_resource_total_bytes = 0;
  double active_resource_bytes_per_second = 0.0;  // summed rate of every resource in transfer
  std::optional<std::string> active_resource_started_at;
  std::optional<std::string> active_resource_updated_at;
  std::vector<state::ActiveResource> active_resources;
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
  std::string control_url;  // never written to JSON
};

// Takes the receiver lock once for the state's figures; a poisoned lock gives zeroed
// figures with the handle's addresses, names, port and uptime intact.
// Requires: the handle holds a running receiver; the receiver lock is not held.
[[nodiscard]] NativeReceiverStatus snapshot_receiver_status(const NativeReceiverHandle& handle);

// The state-derived figures (device, totals, active resource and upload) at `now`.
// Requires: the receiver lock is held.
void fill_status_from_state(NativeReceiverStatus& status, const state::NativeReceiverState& state,
                            std::chrono::steady_clock::time_point now);

// Compact JSON with every field but control_url, in declaration order.
[[nodiscard]] std::expected<std::string, std::string> serialize_receiver_status(
    const NativeReceiverStatus& status);

}  // namespace corvanta::native_receiver::runtime
