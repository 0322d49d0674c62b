// GET /api/v1/devices: every device record of a running receiver with the
// number of its uploads and resources.
#pragma once

#include <nlohmann/json.hpp>

#include "native_receiver/state/native_device.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::pairing {

// One device's entry: its record (without the directory grant) and counts
// recomputed from the uploads whose device_id is exactly its id.
// Requires: the receiver lock is held.
nlohmann::json build_device_listing_entry(const state::NativeReceiverState& receiver,
                                          const state::NativeDevice& device);

// {"devices": [...]}, one entry per device record, the Desktop session's included.
// Requires: the receiver lock is held.
nlohmann::json list_devices(const state::NativeReceiverState& receiver);

}  // namespace corvanta::native_receiver::pairing
