// POST /api/v1/cleanup-events: the phone reports that it deleted an asset whose
// resources were backed up. The event is recorded in memory and as a row of the
// index, the resources' rows are marked removed, and the library statistics
// stop counting them as on the device.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "native_receiver/state/native_receiver_persist.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::library {

// The reply {"event": ...} or the first failing check. A failure of the device
// files after the event was stored does not fail the report: it is logged, and
// the next store rewrites them.
// Requires: the receiver lock is held (the router holds it for the call).
[[nodiscard]] std::expected<nlohmann::json, api::ApiError> handle_report_cleanup_event(
    state::NativeReceiverState& state, std::string_view client_device_id, const nlohmann::json& body);

// `given` when present, else the smallest captured_at of the resources (bytes
// compared, the first of equal ones), else none.
std::optional<std::string> earliest_captured_at(std::optional<std::string> given,
                                                std::span<const state::NativeResource> resources);

// In one immediate transaction on its own connection: the event's own row, then
// removed = 1 on the row of every id it names (a repeated id passes again). An
// id without a row fails the whole write with "receiver cleanup resource {id}
// is missing from the durable index", leaving the database as it was. The base
// state is not written: nothing in it changes.
[[nodiscard]] std::expected<void, std::string> persist_cleanup_state(const std::filesystem::path& database_path,
                                                                     const state::NativeCleanupEvent& event);

// The library statistics of resources that a cleanup event names: each id
// counts once, however often it is reported. Requires: the receiver lock is held.
void mark_cleaned_resources_in_stats(state::ReceiverLibraryIndex& index,
                                     std::span<const std::string> resource_ids,
                                     const state::ResourceMap& resources,
                                     const state::UploadMap& uploads);

}  // namespace corvanta::native_receiver::library
