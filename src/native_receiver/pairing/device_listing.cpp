/*
 * Builds the JSON that lists a receiver's devices. list_devices walks the device map and has
 * build_device_listing_entry make one object per record. Each object mixes stored fields with
 * counts worked out afresh from the uploads and resources, so no running totals have to be kept in
 * step.
 */
#include "native_receiver/pairing/device_listing.h"

#include <cstdint>
#include <set>
#include <string>

#include "native_receiver/state/archive_rule.h"
#include "native_receiver/state/device_constants.h"
#include "native_receiver/state/device_index.h"

namespace corvanta::native_receiver::pairing {

nlohmann::json build_device_listing_entry(const state::NativeReceiverState& receiver,
                                          const state::NativeDevice& device) {
  // A resource names only its upload, not its device, so the device's upload ids are gathered
  // first and serve as the filter below.
  const std::set<std::string> upload_ids = state::collect_device_upload_ids(receiver.uploads, device);
  std::uint64_t resource_count = 0;
  std::uint64_t verified_count = 0;
  std::uint64_t verified_bytes = 0;
  for (const auto& [resource_id, resource] : receiver.resources) {
    if (!upload_ids.contains(resource.upload_id)) continue;
    ++resource_count;
    if (resource.status == state::kStatusVerified) {
      ++verified_count;
      // Sizes count only once verified: three resources, two of them verified with 100 and 50
      // bytes, give a resource_count of 3 and verified_bytes of 150.
      verified_bytes += resource.size;
    }
  }
  nlohmann::json entry = nlohmann::json::object();
  entry["client_device_id"] = device.client_device_id;
  entry["client_device_name"] = device.client_device_name;
  // An absent value is written as null, so the key is present in the entry either way.
  entry["device_info"] = device.device_info ? *device.device_info : nlohmann::json(nullptr);
  entry["last_seen_at"] =
      device.last_seen_at ? nlohmann::json(*device.last_seen_at) : nlohmann::json(nullptr);
  entry["paired_at"] = device.paired_at;
  entry["resource_count"] = resource_count;
  entry["storage_layout"] = state::kStorageLayout;
  entry["storage_path_pattern"] = state::receiver_storage_path_pattern(receiver.archive_rule);
  entry["upload_count"] = static_cast<std::uint64_t>(upload_ids.size());
  entry["verified_bytes"] = verified_bytes;
  entry["verified_resource_count"] = verified_count;
  return entry;
}

nlohmann::json list_devices(const state::NativeReceiverState& receiver) {
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& [id, device] : receiver.devices) {
    devices.push_back(build_device_listing_entry(receiver, device));
  }
  return nlohmann::json{{"devices", std::move(devices)}};
}

}  // namespace corvanta::native_receiver::pairing
