#include "native_receiver/library/library_summary.h"

#include <set>
#include <string>

#include "native_receiver/library/media_discovery_progress_json.h"
#include "native_receiver/state/json_write.h"

namespace corvanta::native_receiver::library {
namespace {

using nlohmann::json;

std::uint64_t floored_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

json handle_library_summary(const state::NativeReceiverState& state) {
  const state::ReceiverLibraryIndex& index = state.library_index;
  const state::ResourceStatistics& totals = index.totals;

  std::uint64_t unknown = 0;
  if (auto found = index.upload_statistics.find(std::string(state::kLegacyImportUploadId));
      found != index.upload_statistics.end()) {
    unknown = found->second.resource_count;
  }
  const std::uint64_t present =
      floored_sub(floored_sub(totals.resource_count, unknown), index.removed_count);

  std::set<std::string_view> device_ids;
  for (const auto& [upload_id, upload] : state.uploads) device_ids.insert(upload.device_id);

  json resource_counts = json::object();
  for (const auto& [status, count] : totals.status_counts) {
    resource_counts[state::json_text_value(status).get<std::string>()] = count;
  }

  return json{
      {"backup_root", state::json_text_value(state.backup_root.native())},
      {"database_path", state::json_text_value(state.database_path.native())},
      {"device_count", device_ids.size()},
      {"device_presence_counts",
       {{"present", present}, {"removed", index.removed_count}, {"unknown", unknown}}},
      {"latest_upload_at",
       index.latest_upload_at ? json(*index.latest_upload_at) : json(nullptr)},
      {"media_counts",
       {{"other", totals.other_count}, {"photo", totals.photo_count}, {"video", totals.video_count}}},
      {"media_discovery", serialize_media_discovery_progress(state.media_discovery)},
      {"resource_counts", std::move(resource_counts)},
      {"stored_resources", totals.stored_count},
      {"total_bytes", totals.total_bytes},
      {"total_resources", totals.resource_count},
      {"verified_bytes", totals.verified_bytes},
      {"verified_file_bytes", index.verified_file_bytes},
      {"verified_files", index.verified_final_path_refs.size()},
      {"verified_on_device_bytes", index.verified_on_device_bytes},
      {"verified_on_device_resources", index.verified_on_device_count},
      {"verified_resources", totals.verified_count},
  };
}

}  // namespace corvanta::native_receiver::library
