// The manifest a phone sends before uploading (POST /api/v1/manifest), checked
// against the receiver state and turned into a plan: the new upload, the
// records it creates and one reply entry per listed resource.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::uploads {

inline constexpr std::string_view kDefaultManifestDeviceName = "Corvanta iPhone";

struct ParsedUploadManifest {
  state::NativeUpload upload;                        // its id is new and not yet in the state
  std::vector<state::NativeResource> new_resources;  // manifest order; "pending" or "verified"
  std::vector<nlohmann::json> reply_resources;       // one per manifest resource, manifest order
};

// Validates `manifest` for the authenticated `client_device_id`. A resource
// whose verified copy is still stored under its asset key is answered by that
// copy (no record); one whose content is stored under another resource gets a
// "verified" record that shares the stored file (this may hash stored files);
// every other resource becomes a "pending" record whose staging file is
// <staging folder>/<upload id>/<resource id>. The first failed check is the
// error. Changes neither the state nor any file.
// Requires: the receiver lock is held.
[[nodiscard]] std::expected<ParsedUploadManifest, api::ApiError> parse_upload_manifest(
    const state::NativeReceiverState& state, const nlohmann::json& manifest,
    std::string_view client_device_id);

}  // namespace corvanta::native_receiver::uploads
