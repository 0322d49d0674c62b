/*
 * Turns the receiver state into one JSON index and saves it twice, as JSON and as a Markdown
 * report. Each device record becomes an entry by way of its uploads: their ids select the
 * resources, whose sizes, statuses and times are then totalled. The entries are sorted and wrapped
 * with the backup space's own fields, and the report is rendered from that same object, so both
 * files show the same counts and generation time. Building only reads the state; the disk is
 * touched in write_device_index alone, where the folder comes first and the clean-up of the root
 * copy last.
 */
#include "native_receiver/state/device_index.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>

#include "native_receiver/state/archive_rule.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/crash_safe_write.h"
#include "native_receiver/state/device_constants.h"
#include "native_receiver/state/device_info.h"
#include "native_receiver/state/device_report.h"
#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/path_text.h"
#include "platform/folders_below_root.h"
#include "platform/io_error.h"
#include "platform/text_trim.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::state {
namespace {

using Json = nlohmann::json;

// An absent id becomes JSON null, so the key is present in the output either way.
Json backup_space_id_value(const state::NativeReceiverState& state) {
  return state.backup_space_id ? Json(*state.backup_space_id) : Json(nullptr);
}

Json optional_text_value(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Folds three stages into one count: a resource that is committing or verifying still counts as
// uploading, and becomes verified only with its final status.
bool is_uploading_status(std::string_view status) {
  return status == state::kStatusUploading || status == state::kStatusCommitting ||
         status == state::kStatusVerifying;
}

}  // namespace

std::set<std::string> collect_device_upload_ids(
    const std::map<std::string, state::NativeUpload>& uploads, const state::NativeDevice& device) {
  std::set<std::string> ids;
  for (const auto& [key, upload] : uploads) {
    // The id comes from the record, not from the map key, and the set folds repeated ids into one,
    // so upload_count is a number of distinct ids.
    if (upload.device_id == device.client_device_id) ids.insert(upload.upload_id);
  }
  return ids;
}

Json build_device_index_entry(const state::NativeReceiverState& state,
                              const state::NativeDevice& device) {
  std::set<std::string> upload_ids = collect_device_upload_ids(state.uploads, device);

  std::uint64_t resource_count = 0, pending = 0, uploading = 0, verified = 0, failed = 0;
  std::uint64_t photos = 0, videos = 0, total_bytes = 0, verified_bytes = 0;
  std::optional<std::string> latest_backup_at;
  // Resources carry no device id here; they are tied to the device only through upload_id. One
  // pass fills all the counters, and a resource whose upload belongs to another device or is gone
  // from the uploads is left out.
  for (const auto& [key, resource] : state.resources) {
    if (!upload_ids.contains(resource.upload_id)) continue;
    ++resource_count;
    // Sizes are added whatever the status, so total_bytes includes pending and failed resources,
    // while verified_bytes covers the verified ones alone.
    total_bytes += resource.size;
    if (resource.status == state::kStatusPending) ++pending;
    if (is_uploading_status(resource.status)) ++uploading;
    if (resource.status == state::kStatusFailed) ++failed;
    if (resource.status == state::kStatusVerified) {
      ++verified;
      verified_bytes += resource.size;
    }
    // The prefixes are matched case-sensitively, and other media types raise neither counter, so
    // photos plus videos can be less than resource_count.
    if (resource.media_type.starts_with("image/")) ++photos;
    if (resource.media_type.starts_with("video/")) ++videos;
    // Keeps the greatest updated_at by plain comparison, whatever the resource's status. With no
    // resources it stays empty and is written as null.
    if (!latest_backup_at || resource.updated_at > *latest_backup_at) {
      latest_backup_at = resource.updated_at;
    }
  }

  // The stored object is reduced to its normal form before use, so the entry, the slug and the
  // short id all derive from the same cleaned values.
  std::optional<Json> device_info = normalize_device_info(device.device_info);
  Json real_device_id(nullptr);
  if (device_info) {
    if (auto it = device_info->find("vendor_identifier");
        it != device_info->end() && it->is_string()) {
      std::string_view trimmed = platform::trim_unicode(it->get_ref<const std::string&>());
      if (!trimmed.empty()) real_device_id = std::string(trimmed);
    }
  }
  std::string_view pattern = state::receiver_storage_path_pattern(state.archive_rule);

  Json entry = Json::object();
  entry["backup_space_id"] = backup_space_id_value(state);
  entry["backup_space_name"] = state.backup_space_name;
  entry["client_device_id"] = device.client_device_id;
  entry["client_device_name"] = device.client_device_name;
  entry["current_device_name"] = device.client_device_name;
  entry["device_info"] = device_info ? *device_info : Json(nullptr);
  entry["failed_resource_count"] = failed;
  entry["last_seen_at"] = optional_text_value(device.last_seen_at);
  entry["latest_backup_at"] = optional_text_value(latest_backup_at);
  entry["model_slug"] = device_model_slug(device_info, device.client_device_name);
  entry["paired_at"] = device.paired_at;
  entry["pending_resource_count"] = pending;
  entry["photo_count"] = photos;
  entry["previous_device_names"] = device.previous_device_names;
  // Has to be read before the next statement moves real_device_id away: a moved-from JSON value is
  // null, and the type would then come out as "Unavailable" for every device.
  entry["real_device_id_type"] = real_device_id.is_string() ? "IDFV" : "Unavailable";
  entry["real_device_id"] = std::move(real_device_id);
  entry["resource_count"] = resource_count;
  entry["short_device_id"] = optional_text_value(derive_short_device_id(device_info));
  entry["storage_layout"] = std::string(kStorageLayout);
  entry["storage_path_pattern"] = std::string(pattern);
  entry["storage_root"] = state::display_path(state.backup_root);
  entry["total_bytes"] = total_bytes;
  entry["upload_count"] = static_cast<std::uint64_t>(upload_ids.size());
  entry["uploading_resource_count"] = uploading;
  entry["verified_bytes"] = verified_bytes;
  entry["verified_resource_count"] = verified;
  entry["video_count"] = videos;
  return entry;
}

std::vector<Json> collect_device_index_entries(const state::NativeReceiverState& state) {
  std::vector<Json> entries;
  for (const auto& [key, device] : state.devices) {
    // White space around the id is ignored for this test only; matching uploads to a device uses
    // the untrimmed id.
    if (platform::trim_unicode(device.client_device_id) == state::kDesktopClientId) continue;
    entries.push_back(build_device_index_entry(state, device));
  }
  return entries;
}

bool compare_devices_by_current_name(const Json& left, const Json& right) {
  // The views point into the two entries and stay valid for the comparison without copying a name.
  // Entries without a usable name compare as empty text and so sort first.
  auto name = [](const Json& entry) -> std::string_view {
    if (!entry.is_object()) return {};
    auto it = entry.find("current_device_name");
    if (it == entry.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
  };
  return name(left) < name(right);
}

Json build_device_index(const state::NativeReceiverState& state) {
  std::vector<Json> devices = collect_device_index_entries(state);
  std::ranges::stable_sort(devices, compare_devices_by_current_name);

  Json index = Json::object();
  index["backup_space_id"] = backup_space_id_value(state);
  index["backup_space_name"] = state.backup_space_name;
  index["device_count"] = static_cast<std::uint64_t>(devices.size());
  // Set before the loop so that a state without phones still yields an empty array instead of no
  // "devices" key.
  index["devices"] = Json::array();
  // Moving empties the entries in the local vector, so it must not be read for device data after
  // this.
  for (Json& device : devices) index["devices"].push_back(std::move(device));
  index["format_version"] = 1;
  index["generated_at"] = platform::format_utc_now();
  index["storage_layout"] = std::string(kStorageLayout);
  index["storage_path_pattern"] = std::string(state::receiver_storage_path_pattern(state.archive_rule));
  return index;
}

std::expected<void, std::string> write_device_index(const state::NativeReceiverState& state) {
  std::filesystem::path folder = state::metadata_dir(state.backup_root);
  // The temporary files are created inside this folder, so it must exist before either write.
  if (auto made = platform::create_folders_below_root(state.backup_root, folder); !made) {
    return std::unexpected("unable to create Corvanta metadata folder: " + made.error().message);
  }

  Json index = build_device_index(state);
  std::string bytes;
  // The strict handler throws on text that is not valid UTF-8, such as a device name holding the
  // byte 0xFF. Serialising comes before any file is written, so in that case both existing files
  // keep their content.
  try {
    bytes = index.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& error) {
    return std::unexpected(std::string("unable to serialize device index: ") + error.what());
  }
  if (auto written = state::write_file_via_tmp(folder / state::kDevicesFileName, bytes); !written) {
    return written;
  }
  // A failure here leaves the new devices.json beside the previous report; the two agree again
  // after the next successful call.
  if (auto written = state::write_file_via_tmp(folder / state::kDeviceReportFileName,
                                               render_device_infos_markdown(state, index));
      !written) {
    return written;
  }

  // Reached only once the new report is in place, so a failed write never costs the old root copy.
  // The heading check protects a user's file of the same name, and a failed removal is ignored:
  // the call still succeeds, and the next one tries again.
  std::filesystem::path root_report = state.backup_root / state::kDeviceReportFileName;
  std::error_code ec;
  if (is_own_device_report(root_report)) std::filesystem::remove(root_report, ec);
  return {};
}

}  // namespace corvanta::native_receiver::state
