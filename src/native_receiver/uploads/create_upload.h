// POST /api/v1/manifest: turns a manifest into a stored upload with storage
// reserved for the bytes still to come, or changes nothing.
#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::uploads {

// Parses the manifest (parse_upload_manifest), checks capacity for its pending
// bytes, creates <staging folder>/<upload id> when anything is pending, adds
// the upload and its records to the state and persists the receiver index.
// When persisting fails everything is taken out again (state, library index,
// staging folder, stored index) and the failure is a storage error. A manifest
// answered entirely by stored copies stores nothing and names an upload id
// that no upload has. The reply carries chunk_size, remaining_bytes_reserved,
// resources, storage_safety_reserve_bytes and upload_id.
// Requires: the receiver lock is held (the router holds it for the call).
[[nodiscard]] std::expected<nlohmann::json, api::ApiError> create_upload(
    state::NativeReceiverState& state, std::string_view client_device_id,
    const nlohmann::json& manifest);

}  // namespace corvanta::native_receiver::uploads
