#include "native_receiver/library/library_resource_row.h"

#include <optional>
#include <string>

#include "native_receiver/state/device_constants.h"
#include "native_receiver/state/archive_rule.h"
#include "native_receiver/state/json_write.h"

namespace corvanta::native_receiver::library {
namespace {

using nlohmann::json;

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

json optional_coordinate(const std::optional<double>& value) {
  return value ? state::json_float_value(*value) : json(nullptr);
}

// The column when it holds something, else the upload's value, else "".
json device_text(std::string_view column, const state::NativeUpload* upload,
                 std::string state::NativeUpload::*member) {
  if (!column.empty()) return state::json_text_value(column);
  if (upload != nullptr) return upload->*member;
  return "";
}

std::string_view device_presence(const state::NativeResource& resource, bool removed,
                                 bool desktop_session) {
  // The Desktop knows nothing of a phone copy of a found file, cleanup event or not.
  if (desktop_session && resource.upload_id == state::kLegacyImportUploadId) return "unknown";
  return removed ? "removed" : "present";
}

}  // namespace

json build_library_resource_json(const state::NativeReceiverState& state,
                                 const state::NativeResource& resource, bool removed,
                                 std::string_view device_id_column,
                                 std::string_view device_name_column, bool desktop_session) {
  const auto found = state.uploads.find(resource.upload_id);
  const state::NativeUpload* upload = found == state.uploads.end() ? nullptr : &found->second;

  json row = json::object();
  row["resource_id"] = resource.resource_id;
  row["upload_id"] = resource.upload_id;
  row["asset_id"] = resource.asset_id;
  row["resource_type"] = resource.resource_type;
  row["filename"] = resource.filename;
  row["media_type"] = resource.media_type;
  row["size"] = resource.size;
  row["sha256"] = resource.sha256;
  row["captured_at"] = optional_text(resource.captured_at);
  row["location_latitude"] = optional_coordinate(resource.location_latitude);
  row["location_longitude"] = optional_coordinate(resource.location_longitude);
  row["album_titles"] = resource.album_titles;
  row["favorite"] = resource.favorite;
  row["hidden"] = resource.hidden;
  row["captured_year"] = optional_text(resource.captured_year);
  row["captured_month"] = optional_text(resource.captured_month);
  row["received_bytes"] = resource.received_bytes;
  row["status"] = resource.status;
  row["final_path"] = optional_text(resource.final_path);
  row["storage_relative_path"] = optional_text(resource.storage_relative_path);
  row["storage_date_source"] = optional_text(resource.storage_date_source);
  row["error"] = optional_text(resource.error);
  row["updated_at"] = resource.updated_at;

  row["device_id"] = device_text(device_id_column, upload, &state::NativeUpload::device_id);
  row["device_name"] = device_text(device_name_column, upload, &state::NativeUpload::device_name);
  row["device_presence"] = device_presence(resource, removed, desktop_session);
  row["device_info"] = upload != nullptr && upload->device_info ? *upload->device_info : json(nullptr);
  row["storage_layout"] = state::kStorageLayout;
  row["storage_path_pattern"] = state::receiver_storage_path_pattern(state.archive_rule);
  row["upload_created_at"] = upload != nullptr ? upload->created_at : std::string();
  return row;
}

}  // namespace corvanta::native_receiver::library
