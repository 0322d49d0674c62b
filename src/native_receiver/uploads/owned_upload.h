// The upload that a request names, when it belongs to the calling device.
#pragma once

#include <expected>
#include <string_view>

#include "native_receiver/api/api_error.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::uploads {

// 404 "upload not found" for an unknown id; 403 "upload does not belong to
// paired device" when its device id is not byte for byte `client_device_id`.
// The pointer stays valid while the uploads map is unchanged.
// Requires: the receiver lock is held.
[[nodiscard]] std::expected<const state::NativeUpload*, api::ApiError> find_owned_upload(
    const state::NativeReceiverState& state, std::string_view upload_id,
    std::string_view client_device_id);

}  // namespace corvanta::native_receiver::uploads
