// Purging what a set of devices left in a receiver's state when they are taken
// off it: their uploads and the resources of those uploads that are not filed.
// Filed media stay, with their records and their uploads, so the library keeps
// them after the phone is gone.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::pairing {

struct PurgedDeviceRecords {
  std::vector<state::NativeResource> resources;  // in the order of removal
  std::vector<state::NativeUpload> uploads;
};

// The upload_id of every upload whose device_id is in `device_ids` (exact text).
std::set<std::string> collect_upload_ids_of_devices(const std::map<std::string, state::NativeUpload>& uploads,
                                                    const std::set<std::string>& device_ids);

// A resource that a purge leaves in place: "verified", or "failed" by an audit of
// its filed copy ("final file is missing" and the other audit reasons), since
// that record, its upload and the cleanup events naming it are what a restore needs.
bool survives_device_purge(const state::NativeResource& resource);

// Removes every resource of the devices' uploads that does not survive the purge
// (updating the library index for each), then every upload of theirs that no
// resource of any device names any longer. Never fails.
// Requires: the receiver lock is held.
PurgedDeviceRecords purge_device_records(state::NativeReceiverState& state,
                                         const std::set<std::string>& device_ids);

}  // namespace corvanta::native_receiver::pairing
