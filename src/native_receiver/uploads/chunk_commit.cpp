/*
 * Turns bytes that already lie in the staging file into counted progress. The lock was released
 * during the file work, so the resource is looked up and its offset compared again before anything
 * changes. The new state is then set in memory, stored as a row, and only after that carried into
 * the library index and the log. When counting fails, the staging file is removed if the resource
 * no longer names it.
 */
#include "native_receiver/uploads/chunk_commit.h"

#include <system_error>

#include <fmt/format.h>

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/library_index.h"
#include "native_receiver/state/path_containment.h"
#include "native_receiver/state/receiver_log.h"
#include "native_receiver/state/resource_deltas.h"
#include "native_receiver/uploads/storage_errors.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::uploads {
namespace {

api::ApiError backup_folder_unavailable() {
  return api::ApiError{std::string(state::kBackupFolderUnavailable),
                           "backup_storage_unavailable", 503};
}

// Looks the resource up afresh by the copied ids, since it may have gone or now belong to another
// upload; both cases give null. The pointer refers into state.resources and is good only while
// that entry exists.
state::NativeResource* find_write_resource(state::NativeReceiverState& state,
                                           const PendingChunkWrite& write) {
  auto found = state.resources.find(write.resource_id);
  if (found == state.resources.end() || found->second.upload_id != write.upload_id) return nullptr;
  return &found->second;
}

// The written file stays while the resource it was written for still names it;
// otherwise it is an orphan. Only files inside the staging folder are removed.
void remove_orphaned_chunk_file(state::NativeReceiverState& state, const PendingChunkWrite& write) {
  // A failed row write ends here too: the resource still names this file, so the bytes stay for a
  // resend.
  if (const state::NativeResource* resource = find_write_resource(state, write);
      resource != nullptr && std::filesystem::path(resource->temp_path) == write.temp_path) {
    return;
  }
  // The staging folder is derived from the root copied when the write was prepared, the same root
  // the file was written under.
  if (!state::path_is_within(write.temp_path, state::staging_dir(write.backup_root))) return;
  std::error_code error;
  // remove gives false without an error when the file is already gone, so that case logs nothing.
  if (std::filesystem::remove(write.temp_path, error)) {
    state::append_receiver_log(
        state, state::LogLine("write_chunk_orphan_removed upload_id={} resource_id={} offset={} "
                           "chunk_bytes={}",
                           state::log_text(write.upload_id), state::log_text(write.resource_id), write.offset, write.chunk_bytes));
  } else if (error && error != std::errc::no_such_file_or_directory) {
    state::append_receiver_log(
        state, state::LogLine("write_chunk_orphan_remove_failed upload_id={} resource_id={} offset={} "
                           "chunk_bytes={} error={}",
                           state::log_text(write.upload_id), state::log_text(write.resource_id), write.offset, write.chunk_bytes,
                           state::log_text(platform::io_error_from_errno(error.value()).message)));
  }
  // Succeeds only for an empty folder; anything else is left as it is.
  std::filesystem::remove(write.temp_path.parent_path(), error);
}

std::expected<nlohmann::json, api::ApiError> commit_counted_chunk(
    state::NativeReceiverState& state, const PendingChunkWrite& write) {
  const std::uint64_t now_seconds = platform::unix_now_seconds();
  const std::uint64_t now_millis = platform::unix_now_millis();
  const std::string now_text = platform::format_utc_timestamp(now_seconds);

  state::NativeResource* resource = find_write_resource(state, write);
  if (resource == nullptr) return std::unexpected(api::api_error_not_found("resource not found"));
  // A full copy, not a reference: it restores the resource if the row cannot be stored, and later
  // tells the library index which old values to replace.
  const state::NativeResource snapshot = *resource;
  if (resource->status == state::kStatusVerified) {
    return std::unexpected(api::api_error_bad_request("resource is already verified"));
  }
  // The sum cannot overflow, because the chunk was found to lie within the resource's size before
  // it was written.
  const std::uint64_t end = write.offset + write.chunk_bytes;
  // For a chunk at offset 4096 with 1024 bytes, end is 5120. A count of 4096 goes on to be
  // counted; 5120 or more means the bytes are already included, so the current state is
  // acknowledged without a change; 0 or 4608 is rejected.
  if (resource->received_bytes != write.offset) {
    if (resource->received_bytes >= end) {
      state::append_receiver_log(
          state, state::LogLine("write_chunk_commit_duplicate_ack upload_id={} resource_id={} "
                             "offset={} chunk_bytes={} received_bytes={} status={}",
                             state::log_text(write.upload_id), state::log_text(write.resource_id), write.offset, write.chunk_bytes,
                             resource->received_bytes, state::log_text(resource->status)));
      return chunk_reply(*resource);
    }
    state::append_receiver_log(
        state, state::LogLine("write_chunk_commit_rejected upload_id={} resource_id={} "
                           "expected_offset={} actual_received_bytes={}",
                           state::log_text(write.upload_id), state::log_text(write.resource_id), write.offset,
                           resource->received_bytes));
    return std::unexpected(api::api_error_bad_request("chunk offset changed during write"));
  }

  // Called while received_bytes still holds the old count, with the new one passed as end.
  state::update_transfer_speed(*resource, end, now_millis);
  resource->received_bytes = end;
  resource->status = state::kStatusUploading;
  // Set by the first counted chunk only; later chunks move just updated_at.
  if (!resource->started_at) resource->started_at = now_text;
  resource->updated_at = now_text;
  // The checkpoint fields are set before the row is stored, so that the row itself carries them.
  resource->last_saved_received_bytes = resource->received_bytes;
  resource->last_saved_at_unix = now_seconds;
  nlohmann::json reply = chunk_reply(*resource);

  // On failure the whole snapshot goes back, so memory never claims bytes that the stored row
  // lacks, and the sender can repeat the chunk at the same offset.
  if (auto persisted = state::persist_resource_delta(state, write.resource_id); !persisted) {
    *resource = snapshot;
    return std::unexpected(
        classify_storage_error_text("unable to save chunk checkpoint", std::move(persisted.error())));
  }
  // Comes after the row is stored, so a failed write leaves the index needing no undo. It takes
  // the old and the new values together, which keeps the totals used for the capacity check in
  // step.
  state::replace_resource_in_library_index(state.library_index, snapshot, resource, state.uploads);
  state::append_receiver_log(
      state, state::LogLine("write_chunk_commit upload_id={} resource_id={} offset={} chunk_bytes={} "
                         "received_bytes={} size={} status={} bytes_per_second={:.2f}",
                         state::log_text(write.upload_id), state::log_text(write.resource_id), write.offset, write.chunk_bytes,
                         resource->received_bytes, resource->size, state::log_text(resource->status),
                         resource->bytes_per_second));
  return reply;
}

}  // namespace

// Copies the values into the JSON, so the reply stays usable after the lock is released.
nlohmann::json chunk_reply(const state::NativeResource& resource) {
  return nlohmann::json{{"received_bytes", resource.received_bytes},
                        {"resource_id", resource.resource_id},
                        {"size", resource.size},
                        {"status", resource.status}};
}

std::expected<nlohmann::json, api::ApiError> commit_chunk(state::NativeReceiverState& state,
                                                              const PendingChunkWrite& write) {
  // The written bytes stay in the staging file, uncounted, for a later resend.
  if (!state::ensure_backup_folder_available(state.backup_root)) {
    // Leaves before any lookup, so the orphan removal below does not run while the backup folder
    // is unavailable.
    return std::unexpected(backup_folder_unavailable());
  }
  auto committed = commit_counted_chunk(state, write);
  // A duplicate acknowledgement counts as success and therefore leaves the staging file alone.
  if (!committed) remove_orphaned_chunk_file(state, write);
  return committed;
}

}  // namespace corvanta::native_receiver::uploads
