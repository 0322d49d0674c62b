// GET /api/v1/uploads/{upload_id}/status: how far one upload of the calling
// phone has come, resource by resource.
#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::uploads {

// The reply: the upload's device fields, the storage layout and one
// upload_resource_status_json object per resource of the upload. Logs
// "upload_status ..." on success; refuses an unknown upload (404) or one of
// another device (403) without logging.
// Requires: the receiver lock is held (the router holds it for the call).
[[nodiscard]] std::expected<nlohmann::json, api::ApiError> upload_status(
    state::NativeReceiverState& state, std::string_view upload_id,
    std::string_view client_device_id);

// The progress view of one resource; absent optional texts are written as null.
nlohmann::json upload_resource_status_json(const state::NativeResource& resource);

}  // namespace corvanta::native_receiver::uploads
