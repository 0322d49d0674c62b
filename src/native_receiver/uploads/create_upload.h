// POST /api/v1/manifest: turns a manifest into a stored upload with storage
// reserved for the bytes still to come, or changes nothing.
#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::uploads {

// Runs file work with the receiver lock released and takes the lock again
// before it returns; an error when the lock cannot be taken again or the
// request may no longer go on (its token no longer names its device).
using OutsideLock =
    std::function<std::expected<void, api::ApiError>(const std::function<void()>& work)>;

// For a caller whose state is its own (no lock to release): runs the work.
[[nodiscard]] std::expected<void, api::ApiError> run_in_place(const std::function<void()>& work);

// Parses the manifest (parse_upload_manifest); identical stored copies that
// its content may share are hashed through `outside_lock`, and the manifest is
// read again under the lock until every probe it needs still matches the state
// (after a few changed rounds the content still unmatched is planned pending).
// Then checks capacity for its pending bytes, creates <staging folder>/<upload
// id> when anything is pending, adds the upload and its records to the state
// and persists the receiver index.
// When persisting fails everything is taken out again (state, library index,
// staging folder, stored index) and the failure is a storage error. A manifest
// answered entirely by stored copies stores nothing and names an upload id
// that no upload has. The reply carries chunk_size, remaining_bytes_reserved,
// resources, storage_safety_reserve_bytes and upload_id.
// Requires: the receiver lock is held (the router holds it for the call), and
// `state` is the state behind it again whenever `outside_lock` returns.
[[nodiscard]] std::expected<nlohmann::json, api::ApiError> create_upload(
    state::NativeReceiverState& state, std::string_view client_device_id,
    const nlohmann::json& manifest, const OutsideLock& outside_lock = run_in_place);

}  // namespace corvanta::native_receiver::uploads
