// The manifest a phone sends before uploading (POST /api/v1/manifest), checked
// against the receiver state and turned into a plan: the new upload, the
// records it creates and one reply entry per listed resource.
#pragma once

#include <expected>
#include <map>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/library_index.h"
#include "native_receiver/state/receiver_state.h"
#include "native_receiver/uploads/duplicate_probe.h"

namespace corvanta::native_receiver::uploads {

inline constexpr std::string_view kDefaultManifestDeviceName = "Corvanta iPhone";

struct ParsedUploadManifest {
  state::NativeUpload upload;                        // its id is new and not yet in the state
  std::vector<state::NativeResource> new_resources;  // manifest order; "pending" or "verified"
  std::vector<nlohmann::json> reply_resources;       // one per manifest resource, manifest order
  // Some content key has candidates not hashed yet (or changed since): its
  // resources are planned "pending" until the probes are checked and the
  // manifest is read again.
  bool probes_pending = false;
};

// The identical stored copies that a manifest's content may share, one probe
// per content key, kept across the reads of one manifest request.
using ContentProbes = std::map<state::ContentDedupKey, DuplicateProbe>;

// Validates `manifest` for the authenticated `client_device_id`. A resource
// whose verified copy is still stored under its asset key is answered by that
// copy (no record); one whose content is stored under another resource gets a
// "verified" record that shares the stored file; every other resource becomes
// a "pending" record whose staging file is <staging folder>/<upload id>/<resource id>.
// Whether content is stored comes from `probes`: a probe missing, unchecked or
// no longer matching the state is collected into `probes` (to be hashed by the
// caller without the lock) and sets `probes_pending`. The first failed check is
// the error. Reads no file's content and changes neither the state nor any file.
// Requires: the receiver lock is held.
[[nodiscard]] std::expected<ParsedUploadManifest, api::ApiError> parse_upload_manifest(
    const state::NativeReceiverState& state, const nlohmann::json& manifest,
    std::string_view client_device_id, ContentProbes& probes);

}  // namespace corvanta::native_receiver::uploads
