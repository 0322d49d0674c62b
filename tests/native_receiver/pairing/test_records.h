// Records for pairing tests, filled field by field so that a test names only
// what it cares about.
#pragma once

#include <string>

#include "native_receiver/state/native_device.h"
#include "native_receiver/state/native_receiver_persist.h"
#include "native_receiver/state/native_resource.h"

namespace corvanta::native_receiver::pairing {

inline state::NativeDevice device_record(std::string id, std::string name = {},
                                         std::string paired_at = {}) {
  state::NativeDevice device;
  device.client_device_id = std::move(id);
  device.client_device_name = std::move(name);
  device.paired_at = std::move(paired_at);
  return device;
}

inline state::NativeUpload upload_record(std::string upload_id, std::string device_id) {
  state::NativeUpload upload;
  upload.upload_id = std::move(upload_id);
  upload.device_id = std::move(device_id);
  return upload;
}

}  // namespace corvanta::native_receiver::pairing
