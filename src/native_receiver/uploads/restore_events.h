// Restores: a phone that deleted an asset reads the manifest of its cleanup
// event (here called a restore event) and downloads each file whole. A download
// is streamed from the descriptor its checks opened, after the receiver lock is
// released; a Range header is not looked at.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "native_receiver/api/receiver_response.h"
#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/receiver_state.h"
#include "native_receiver/uploads/checked_file.h"

namespace corvanta::native_receiver::uploads {

struct RestoreSource {
  std::filesystem::path canonical_path;
  CheckedFile file;  // the regular file of the recorded size, open
};

// The stored file of a verified resource, still of its recorded size and inside
// the backup root. Requires nothing of the lock.
[[nodiscard]] std::expected<RestoreSource, api::ApiError> check_restore_source(
    const state::NativeResource& resource, const std::filesystem::path& backup_root);

// The items of an event, in its order with repeats, or the first error.
// Requires: the receiver lock is held.
[[nodiscard]] std::expected<std::vector<nlohmann::json>, api::ApiError> resolve_restore_items(
    const state::NativeReceiverState& state, const state::NativeCleanupEvent& event,
    std::string_view event_id, std::string_view client_device_id);

// Requires: the receiver lock is held.
[[nodiscard]] std::expected<nlohmann::json, api::ApiError> restore_manifest(
    const state::NativeReceiverState& state, std::string_view event_id, std::string_view client_device_id);

// Requires: the receiver lock is held (the body is written after it is released).
[[nodiscard]] std::expected<api::ReceiverResponse, api::ApiError> download_restore_resource(
    const state::NativeReceiverState& state, std::string_view event_id, std::string_view resource_id,
    std::string_view client_device_id);

// The download Content-Type of a media type.
std::string_view restore_content_type(std::string_view media_type);

}  // namespace corvanta::native_receiver::uploads
