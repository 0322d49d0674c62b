/*
 * Repairs loaded device, upload and resource maps in place; each public function returns whether
 * it changed anything. Metadata repair normalizes device fields, rebasing moves temporary paths to
 * a new folder, and settling takes resources out of the verifying and committing states according
 * to which files exist on disk. Settling looks at temp_path, so paths that need rebasing have to
 * be rebased first.
 */
#include "native_receiver/state/state_repair.h"

#include <algorithm>
#include <system_error>

#include "native_receiver/state/device_info.h"
#include "native_receiver/state/library_index.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::state {
namespace {

// Devices and uploads carry the same two legacy-shaped fields.
template <typename Record>
bool reconcile_records(std::map<std::string, Record>& records) {
  bool changed = false;
  for (auto& [id, record] : records) {
    std::optional<nlohmann::json> normalized = state::normalize_device_info(record.device_info);
    // Compared as optionals, so gaining or losing the value counts as a change too.
    if (normalized != record.device_info) {
      record.device_info = std::move(normalized);
      changed = true;
    }
    if (record.device_folder_name) {
      record.device_folder_name.reset();
      changed = true;
    }
  }
  return changed;
}

// The length of the regular file at `path` (links followed), or none.
std::optional<std::uint64_t> regular_file_length(const std::string& path) {
  std::error_code ec;
  // A missing file, a folder or a failed lookup all give none. The size call has its own check
  // because the file can vanish in between.
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::uintmax_t length = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return length;
}

// Back to receiving from the temporary file: the phone resumes its chunks or
// finishes again.
void resume_from_temp_file(NativeResource& resource, std::uint64_t length) {
  // With size 1000, a 400-byte file gives pending with 400 received; a 1500-byte file gives
  // uploading with 1000, as the count is capped at size.
  resource.status = length < resource.size ? kStatusPending : kStatusUploading;
  resource.received_bytes = std::min(resource.size, length);
  resource.error.reset();
}

}  // namespace

bool reconcile_device_metadata(std::map<std::string, NativeDevice>& devices) {
  return reconcile_records(devices);
}

bool reconcile_upload_metadata(std::map<std::string, NativeUpload>& uploads) {
  return reconcile_records(uploads);
}

bool rebase_stored_paths(std::map<std::string, NativeResource>& resources,
                         const std::filesystem::path& old_folder,
                         const std::filesystem::path& new_folder) {
  bool changed = false;
  for (auto& [id, resource] : resources) {
    std::filesystem::path temp(resource.temp_path);
    // Compares whole path components: with old folder /a/s and new folder /b/s, /a/s/x/1 becomes
    // /b/s/x/1, while /a/s2/1 is left alone. An empty old folder would match every path, so it is
    // excluded below.
    auto [old_end, temp_at] = std::ranges::mismatch(old_folder, temp);
    if (old_end != old_folder.end() || old_folder.empty()) continue;
    std::filesystem::path moved = new_folder;
    // temp_at stands at the first component past the old folder, so only the remainder is
    // appended.
    for (; temp_at != temp.end(); ++temp_at) moved /= *temp_at;
    resource.temp_path = moved.string();
    changed = true;
  }
  return changed;
}

bool settle_interrupted_resources(std::map<std::string, NativeResource>& resources,
                                  const std::filesystem::path& backup_root) {
  bool changed = false;
  for (auto& [id, resource] : resources) {
    if (resource.status == kStatusVerifying) {
      if (auto length = regular_file_length(resource.temp_path)) {
        resume_from_temp_file(resource, *length);
      } else {
        resource.status = kStatusFailed;
        resource.error = std::string(kVerificationInterrupted);
      }
    } else if (resource.status == kStatusCommitting) {
      // The final file is tried before the temporary one: if it matches size and hash, the commit
      // had done its work and nothing needs sending again.
      if (resource.final_path &&
          verified_file_matches(backup_root, *resource.final_path, resource.size,
                                resource.sha256)) {
        resource.status = kStatusVerified;
        resource.received_bytes = resource.size;
        resource.last_saved_received_bytes = resource.size;
        resource.error.reset();
      } else if (auto length = regular_file_length(resource.temp_path)) {
        resume_from_temp_file(resource, *length);
        // The resource is back before its commit, so the destination chosen for it is dropped
        // along with its storage details.
        resource.final_path.reset();
        resource.storage_relative_path.reset();
        resource.storage_date_source.reset();
      } else {
        resource.status = kStatusFailed;
        resource.error = std::string(kCommitInterrupted);
      }
    } else {
      // Other states skip the lines below and keep their updated_at.
      continue;
    }
    resource.updated_at = platform::format_utc_now();
    changed = true;
  }
  return changed;
}

}  // namespace corvanta::native_receiver::state
