/*
 * Answers one status request from the receiver state: the upload is looked up together with its
 * ownership check, its resources are gathered into a JSON array while their received bytes are
 * added up, one log line is written and the reply is built. The caller's lock must cover the whole
 * call, since `upload` stays a reference into the state until the end.
 */
#include "native_receiver/uploads/upload_status.h"

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "native_receiver/state/archive_rule.h"
#include "native_receiver/state/device_constants.h"
#include "native_receiver/state/receiver_log.h"
#include "native_receiver/uploads/owned_upload.h"

namespace corvanta::native_receiver::uploads {
namespace {

// The key is present in the reply either way; an empty string stays a string and does not turn
// into null.
nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text.has_value() ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json upload_resource_status_json(const state::NativeResource& resource) {
  return nlohmann::json{
      {"asset_id", resource.asset_id},
      {"bytes_per_second", resource.bytes_per_second},
      {"captured_at", text_or_null(resource.captured_at)},
      {"captured_month", text_or_null(resource.captured_month)},
      {"captured_year", text_or_null(resource.captured_year)},
      {"error", text_or_null(resource.error)},
      {"filename", resource.filename},
      {"final_path", text_or_null(resource.final_path)},
      {"received_bytes", resource.received_bytes},
      {"resource_id", resource.resource_id},
      {"resource_type", resource.resource_type},
      {"size", resource.size},
      {"started_at", text_or_null(resource.started_at)},
      {"status", resource.status},
      {"storage_date_source", text_or_null(resource.storage_date_source)},
      {"storage_relative_path", text_or_null(resource.storage_relative_path)},
      {"updated_at", resource.updated_at},
  };
}

std::expected<nlohmann::json, api::ApiError> upload_status(state::NativeReceiverState& state,
                                                               std::string_view upload_id,
                                                               std::string_view client_device_id) {
  auto owned = find_owned_upload(state, upload_id, client_device_id);
  if (!owned) return std::unexpected(std::move(owned.error()));
  const state::NativeUpload& upload = **owned;

  // Starts as an explicit array so that an upload without resources replies with []; a default
  // json value would be null.
  nlohmann::json resources = nlohmann::json::array();
  std::uint64_t received_total = 0;
  for (const auto& [id, resource] : state.resources) {
    // The whole map is walked, so the cost grows with all stored resources and not just with this
    // upload's.
    if (resource.upload_id != upload.upload_id) continue;
    resources.push_back(upload_resource_status_json(resource));
    // Saturating: a damaged record must not wrap the logged total.
    std::uint64_t room = UINT64_MAX - received_total;
    // With 10 left before the maximum and a record of 25, only 10 is added, and the total stays at
    // the maximum from then on.
    received_total += resource.received_bytes < room ? resource.received_bytes : room;
  }

  // Logged before the reply is built, because `resources` is moved into the reply and its size is
  // read here.
  state::append_receiver_log(
      state, state::LogLine("upload_status upload_id={} resources={} received_bytes={}",
                         state::log_text(upload.upload_id), resources.size(), received_total));

  return nlohmann::json{
      {"device_id", upload.device_id},
      {"device_info",
       upload.device_info.has_value() ? *upload.device_info : nlohmann::json(nullptr)},
      {"device_name", upload.device_name},
      {"resources", std::move(resources)},
      {"storage_layout", state::kStorageLayout},
      {"storage_path_pattern", state::receiver_storage_path_pattern(state.archive_rule)},
      {"upload_id", upload.upload_id},
  };
}

}  // namespace corvanta::native_receiver::uploads
