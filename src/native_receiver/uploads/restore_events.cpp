/*
 * Serves restores in two steps that share their checks. The manifest finds the device's cleanup
 * event and turns its resource ids into items, each with a download path; a download request then
 * names one event and one resource from that list. Both go through event_resource, which ties a
 * resource to the event's asset, and check_restore_source, which ties the record to a file on
 * disk. Nothing is carried over from manifest to download, so the download repeats the lookups and
 * checks against the current state.
 */
#include "native_receiver/uploads/restore_events.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "native_receiver/state/ascii_text.h"
#include "native_receiver/state/file_extension.h"
#include "native_receiver/state/path_containment.h"
#include "native_receiver/uploads/owned_upload.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::uploads {
namespace {

using api::ApiError;
using nlohmann::json;

struct TypeEntry {
  std::string_view key;
  std::string_view type;
};

// Keys are lower case because restore_content_type lowers its input first. "image/jpg" is answered
// as "image/jpeg".
constexpr std::array kDownloadTypes{
    TypeEntry{"image/jpeg", "image/jpeg"},  TypeEntry{"image/jpg", "image/jpeg"},
    TypeEntry{"image/png", "image/png"},    TypeEntry{"image/dng", "image/dng"},
    TypeEntry{"image/heic", "image/heic"},  TypeEntry{"image/heif", "image/heif"},
    TypeEntry{"video/mp4", "video/mp4"},    TypeEntry{"video/x-m4v", "video/x-m4v"},
    TypeEntry{"video/quicktime", "video/quicktime"},
};

// An absent value becomes an explicit JSON null, so the key is still present in the manifest.
json optional_number(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

// A resource that exists but belongs to another asset than the event is treated like an unknown
// id: both give null. The pointer refers into the state's resources map.
const state::NativeResource* event_resource(const state::NativeReceiverState& state, const std::string& id,
                                            const state::NativeCleanupEvent& event) {
  auto found = state.resources.find(id);
  if (found == state.resources.end() || found->second.asset_id != event.asset_id) return nullptr;
  return &found->second;
}

}  // namespace

// Parameters are not split off, so the whole trimmed text must equal a key: " IMAGE/PNG " matches,
// "image/png; q=1" falls through to the octet stream.
std::string_view restore_content_type(std::string_view media_type) {
  const std::string key = state::ascii_lowercase(platform::trim_unicode(media_type));
  for (const TypeEntry& entry : kDownloadTypes) {
    if (entry.key == key) return entry.type;
  }
  return "application/octet-stream";
}

// Tests the record first and the disk afterwards, then hands back the file it opened, so the
// caller can send the very file that was measured.
std::expected<RestoreSource, ApiError> check_restore_source(const state::NativeResource& resource,
                                                            const std::filesystem::path& backup_root) {
  if (resource.status != state::kStatusVerified) {
    return std::unexpected(api::api_error_forbidden("restore resource is not verified"));
  }
  // A blank path counts as missing, the same as no path at all.
  if (!resource.final_path || platform::trim_unicode(*resource.final_path).empty()) {
    return std::unexpected(api::api_error_not_found("restore resource file is missing"));
  }
  std::error_code error;
  // Follows links to the real location and fails when nothing is there. The containment test below
  // relies on this form for both paths.
  std::filesystem::path file = std::filesystem::canonical(*resource.final_path, error);
  if (error) return std::unexpected(api::api_error_not_found("restore resource file is unavailable"));
  const std::filesystem::path root = std::filesystem::canonical(backup_root, error);
  if (error) return std::unexpected(api::api_error_not_found("backup space is unavailable"));
  if (!state::path_is_within(file, root)) {
    return std::unexpected(api::api_error_forbidden("restore resource is outside the backup space"));
  }
  // Built once because a swapped link, something other than a regular file and a changed size are
  // all reported with this same error.
  const ApiError mismatch = api::api_error_forbidden("restore resource size no longer matches the verified backup");
  auto opened = open_checked_file(file);
  if (!opened) {
    // A link put in place of the resolved name is not the checked file.
    if (opened.error().kind == platform::IoErrorKind::FilesystemLoop) return std::unexpected(mismatch);
    return std::unexpected(api::api_error_internal_from_display(opened.error()));
  }
  // An empty file passes when the recorded size is 0 too; unlike a preview, a restore accepts it.
  if (!opened->regular || opened->size != resource.size) return std::unexpected(mismatch);
  return RestoreSource{std::move(file), std::move(*opened)};
}

// All or nothing: one resource that cannot be restored fails the whole list, so a manifest is
// never partial.
std::expected<std::vector<json>, ApiError> resolve_restore_items(const state::NativeReceiverState& state,
                                                                 const state::NativeCleanupEvent& event,
                                                                 std::string_view event_id,
                                                                 std::string_view client_device_id) {
  std::vector<json> items;
  for (const std::string& id : event.resource_ids) {
    const state::NativeResource* resource = event_resource(state, id, event);
    if (resource == nullptr) return std::unexpected(api::api_error_not_found("restore resource not found"));
    auto upload = state.uploads.find(resource->upload_id);
    // Another device's upload is reported as not found here, whereas a download reports it as
    // forbidden through find_owned_upload.
    if (upload == state.uploads.end() || upload->second.device_id != client_device_id) {
      return std::unexpected(api::api_error_not_found("restore resource upload not found"));
    }
    // Only the outcome matters here. The opened source goes out of scope with this statement, and
    // the download opens the file again.
    if (auto source = check_restore_source(*resource, state.backup_root); !source) {
      return std::unexpected(std::move(source.error()));
    }
    // The path repeats the event id from the request, which ties the later download to this event.
    // A name without an extension gets "unknown".
    items.push_back(json{
        {"download_path", fmt::format("/api/v1/restore-events/{}/resources/{}/download", event_id, resource->resource_id)},
        {"extension", state::ascii_lowercase(state::file_name_extension(resource->filename).value_or("unknown"))},
        {"filename", resource->filename},
        {"media_type", resource->media_type},
        {"resource_id", resource->resource_id},
        {"resource_type", resource->resource_type},
        {"sha256", resource->sha256},
        {"size", resource->size},
        {"upload_id", upload->second.upload_id},
    });
  }
  return items;
}

std::expected<json, ApiError> restore_manifest(const state::NativeReceiverState& state, std::string_view event_id,
                                               std::string_view client_device_id) {
  // Id and device must both match, so another device's event looks the same as one that does not
  // exist.
  auto event = std::ranges::find_if(state.cleanup_events, [&](const state::NativeCleanupEvent& e) {
    return e.cleanup_event_id == event_id && e.device_id == client_device_id;
  });
  if (event == state.cleanup_events.end()) return std::unexpected(api::api_error_not_found("restore event not found"));
  auto items = resolve_restore_items(state, *event, event_id, client_device_id);
  if (!items) return std::unexpected(std::move(items.error()));
  std::uint64_t total_bytes = 0;
  // Each item was built with a "size" key above, so the lookup cannot miss. Repeated ids add their
  // size each time, in line with the count.
  for (const json& item : *items) total_bytes += item["size"].get<std::uint64_t>();
  // Taken before the items are moved into the result below, after which their size could no longer
  // be relied on.
  const std::uint64_t count = items->size();
  return json{
      {"album_titles", event->album_titles},
      {"asset_id", event->asset_id},
      {"captured_at", event->captured_at ? json(*event->captured_at) : json(nullptr)},
      {"cleanup_event_id", event->cleanup_event_id},
      {"device_id", event->device_id},
      {"favorite", event->favorite},
      {"hidden", event->hidden},
      {"location_latitude", optional_number(event->location_latitude)},
      {"location_longitude", optional_number(event->location_longitude)},
      {"resource_count", count},
      {"resources", json(std::move(*items))},
      {"total_bytes", total_bytes},
  };
}

std::expected<api::ReceiverResponse, ApiError> download_restore_resource(const state::NativeReceiverState& state,
                                                                         std::string_view event_id,
                                                                         std::string_view resource_id,
                                                                         std::string_view client_device_id) {
  // The resource id is part of the search, so an event with the right id and device that does not
  // list it is passed over and the search goes on.
  auto event = std::ranges::find_if(state.cleanup_events, [&](const state::NativeCleanupEvent& e) {
    return e.cleanup_event_id == event_id && e.device_id == client_device_id &&
           std::ranges::find(e.resource_ids, resource_id) != e.resource_ids.end();
  });
  if (event == state.cleanup_events.end()) {
    return std::unexpected(api::api_error_not_found("restore event resource not found"));
  }
  const state::NativeResource* resource = event_resource(state, std::string(resource_id), *event);
  if (resource == nullptr) return std::unexpected(api::api_error_not_found("restore resource not found"));
  // Being listed in the device's event is not enough: the upload that brought the resource must
  // belong to the device as well.
  if (auto owned = find_owned_upload(state, resource->upload_id, client_device_id); !owned) {
    return std::unexpected(std::move(owned.error()));
  }
  auto source = check_restore_source(*resource, state.backup_root);
  if (!source) return std::unexpected(std::move(source.error()));

  api::ReceiverResponse response;
  response.content_type = restore_content_type(resource->media_type);
  response.headers = {{"Content-Disposition", "attachment"}, {"X-Content-Type-Options", "nosniff"}};
  // The recorded size is the full length, as check_restore_source has just found the opened file
  // to be exactly that long. Path and descriptor are moved out of the source, which must not be
  // used afterwards.
  response.file = api::FileRange{std::move(source->canonical_path), 0, resource->size, std::move(source->file.fd)};
  return response;
}

}  // namespace corvanta::native_receiver::uploads
