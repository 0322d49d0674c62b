// devices.json and DeviceInfos.md in a backup space's metadata folder: a
// projection of the receiver state's phones for the owner and for tools that
// look into the folder. Nothing reads them back; every rewrite replaces both.
#pragma once

#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::state {

// The upload ids whose device_id is the device's client_device_id, byte for byte.
std::set<std::string> collect_device_upload_ids(
    const std::map<std::string, state::NativeUpload>& uploads, const state::NativeDevice& device);

// The device object of devices.json for one device record: identity, labels and
// the counts and sums over the resources of the device's uploads.
nlohmann::json build_device_index_entry(const state::NativeReceiverState& state,
                                        const state::NativeDevice& device);

// The device objects of every record except the Desktop session's, unsorted.
std::vector<nlohmann::json> collect_device_index_entries(const state::NativeReceiverState& state);

// Byte order of current_device_name (missing or not a string: the empty text).
bool compare_devices_by_current_name(const nlohmann::json& left, const nlohmann::json& right);

// The whole devices.json object, its devices sorted stably by current name,
// generated now.
nlohmann::json build_device_index(const state::NativeReceiverState& state);

// Rewrites .corvanta/devices.json and then .corvanta/DeviceInfos.md through
// their tmp siblings, creating the folder when missing. Afterwards an older copy
// of this program's report in the backup root itself is removed; any other file
// of that name there is the owner's and stays. The caller holds the receiver lock.
[[nodiscard]] std::expected<void, std::string> write_device_index(
    const state::NativeReceiverState& state);

}  // namespace corvanta::native_receiver::state
