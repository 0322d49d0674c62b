/*
 * Files a verified staging file in the backup folder, or points its resource at an identical
 * stored copy. The commit compares the resource with the job, chooses between copy and free name,
 * stores a committing row, moves the file and then stores the verified row. The committing row is
 * stored before each move, so the index already names the path when the file appears there. The
 * functions change the given state in place and take no lock here.
 */
#include "native_receiver/uploads/filing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "native_receiver/state/archive_rule.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/library_index.h"
#include "native_receiver/state/path_containment.h"
#include "native_receiver/state/path_text.h"
#include "native_receiver/state/random_id.h"
#include "native_receiver/state/receiver_log.h"
#include "native_receiver/state/resource_deltas.h"
#include "native_receiver/uploads/storage_errors.h"
#include "platform/env.h"
#include "platform/folders_below_root.h"

namespace corvanta::native_receiver::uploads {
namespace {

using api::ApiError;

// One above this, 10000, marks a random name. A retry after such a name starts at 10001, skips the
// numbered loop and draws another random one.
constexpr std::uint32_t kLastNumberedName = 9999;
// Random fallback names are checked too; a few draws that all collide mean
// something is wrong with the folder rather than bad luck.
constexpr int kRandomNameAttempts = 8;

// Only a name whose metadata query reports "does not exist" is free; any
// other outcome (it exists, or it cannot be read) leaves it taken.
bool name_is_free(const std::filesystem::path& path) {
  // lstat does not follow links, so a symbolic link whose target is missing still counts as taken.
  // errno is read only when the call has failed, as it means nothing after a success.
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

struct NameParts {
  std::filesystem::path parent;
  std::string stem;
  std::optional<std::string> extension;
};

// Splits at the last dot so that a number can go before the extension: "a.tar.gz" gives stem
// "a.tar" and extension "gz". A name whose only dot comes first, such as ".hidden", is all stem.
// "a." has an empty extension, which is not the same as none: its numbered name keeps the dot, as
// in "a-1.".
NameParts split_name(const std::filesystem::path& candidate) {
  NameParts parts{candidate.parent_path(), {}, std::nullopt};
  const std::string name = candidate.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    parts.stem = name;
  } else {
    parts.stem = name.substr(0, dot);
    parts.extension = name.substr(dot + 1);
  }
  // Empty only when the candidate has no file name at all; the numbered names then begin with
  // "resource-1".
  if (parts.stem.empty()) parts.stem = "resource";
  return parts;
}

std::filesystem::path numbered_name(const NameParts& parts, std::uint32_t number) {
  // "photo.jpg" with number 3 becomes "photo-3.jpg", and "README" becomes "README-3".
  if (parts.extension) return parts.parent / fmt::format("{}-{}.{}", parts.stem, number, *parts.extension);
  return parts.parent / fmt::format("{}-{}", parts.stem, number);
}

std::string path_to_text(const std::filesystem::path& path) { return state::display_path(path); }

std::optional<std::string> relative_to_root(const std::filesystem::path& path,
                                            const std::filesystem::path& root) {
  if (!state::path_is_within(path, root)) return std::nullopt;
  // Both sides are normalised first because the comparison works on the text of the path alone:
  // "/b/x/../2024/a.jpg" below "/b" gives "2024/a.jpg".
  return path_to_text(path.lexically_normal().lexically_relative(root.lexically_normal()));
}

ApiError backup_folder_unavailable() {
  return ApiError{std::string(state::kBackupFolderUnavailable), "backup_storage_unavailable", 503};
}

// What a resource takes over from the stored copy; the date source comes along because it belongs
// to that path, not to the job.
struct DuplicateLocation {
  std::string final_path;
  std::optional<std::string> date_source;
};

std::optional<DuplicateLocation> verified_duplicate_location(const state::NativeResource& resource) {
  // A copy without a final path cannot be pointed at, so the commit then files the content as new.
  if (!resource.final_path) return std::nullopt;
  return DuplicateLocation{*resource.final_path, resource.storage_date_source};
}

// The "committing" fields for a final path, stored as one delta row.
std::expected<void, ApiError> store_committing(state::NativeReceiverState& state,
                                               const VerificationJob& job,
                                               const std::filesystem::path& final_path,
                                               const std::optional<std::string>& date_source) {
  auto resource = find_upload_resource(state, job.upload_id, job.resource_id);
  if (!resource) return std::unexpected(resource.error());
  // Copied before the fields change, because reindex_resource is given the old record beside the
  // collection that already holds the new one.
  const state::NativeResource previous = **resource;
  state::NativeResource& updated = **resource;
  updated.status = state::kStatusCommitting;
  updated.received_bytes = updated.size;
  updated.storage_relative_path = relative_to_root(final_path, job.backup_root);
  updated.storage_date_source = date_source;
  updated.final_path = path_to_text(final_path);
  updated.error.reset();
  updated.updated_at = job.timestamp;
  state::reindex_resource(state.library_index, state.resources, state.uploads, previous);
  if (auto persisted = state::persist_resource_delta(state, job.resource_id); !persisted) {
    return std::unexpected(
        classify_storage_error_text("unable to save resource commit", std::move(persisted.error())));
  }
  return {};
}

// Moves the staging file to a free name without ever replacing a file: a
// target that appeared since it was chosen makes the next free name the
// resource's final path (stored again before the next move).
std::expected<void, ApiError> move_to_free_name(state::NativeReceiverState& state,
                                                const VerificationJob& job,
                                                const std::filesystem::path& candidate,
                                                FreeFinalPath target,
                                                const std::optional<std::string>& date_source) {
  // Each turn tries one name. If "photo.jpg" was free when chosen but has appeared since, the
  // search goes on from 1, "photo-1.jpg" is stored as the final path, and the next turn moves the
  // file there.
  for (;;) {
    auto moved = platform::env().rename_noreplace(job.temp_path, target.path);
    if (moved) {
      // The new name must reach the disk before a row calls the file verified,
      // or a power cut could leave the index naming a file the folder lacks.
      if (auto synced = platform::env().sync_directory(target.path.parent_path()); !synced) {
        return std::unexpected(
            classify_storage_io_error("unable to commit verified resource", std::move(synced.error())));
      }
      return {};
    }
    // Only this kind means the name was lost to another file; other failures end the commit
    // without trying a new name.
    if (moved.error().kind != platform::IoErrorKind::AlreadyExists) {
      return std::unexpected(
          classify_storage_io_error("unable to commit verified resource", std::move(moved.error())));
    }
    // Starts one past the lost number, and from the original candidate rather than the last
    // target, so the name after "photo-1.jpg" is "photo-2.jpg" and not "photo-1-1.jpg".
    auto next = unique_final_path(candidate, target.number + 1);
    if (!next) return std::unexpected(api::api_error_internal_from_string(std::move(next.error())));
    target = std::move(*next);
    // If this store fails, the staging file has not been moved and is still at its temp path.
    if (auto stored = store_committing(state, job, target.path, date_source); !stored) return stored;
  }
}

// A failure is logged and does not fail the commit: the verified row is already stored by then and
// names the copy, not this file. errno is taken directly after unlink, before another call can
// overwrite it.
void remove_duplicate_staging_file(state::NativeReceiverState& state, const VerificationJob& job) {
  if (::unlink(job.temp_path.c_str()) == 0) return;
  const platform::IoError error = platform::io_error_from_errno(errno);
  state::append_receiver_log(
      state, state::LogLine("staging_cleanup_warning operation=remove_duplicate resource_id={} error_kind={}",
                         state::log_text(job.resource_id), state::log_text(platform::io_error_kind_name(error.kind))));
}

std::uint64_t elapsed_millis(std::chrono::steady_clock::time_point since) {
  const auto elapsed = platform::env().steady_now() - since;
  // A clock difference below zero would become a huge number in the unsigned cast.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

// cleanup_safe is a fixed true, so this suits only a resource whose content is safely filed. Both
// calls in the commit pass a record with verified status, and the one made before the persist is
// returned only after it succeeded.
nlohmann::json resource_json(const state::NativeResource& resource) {
  return nlohmann::json{{"cleanup_safe", true},
                        {"final_path", resource.final_path.value_or("")},
                        {"resource_id", resource.resource_id},
                        {"sha256", resource.sha256},
                        {"size", resource.size},
                        {"status", resource.status},
                        {"storage_date_source", resource.storage_date_source.value_or("")},
                        {"storage_relative_path", resource.storage_relative_path.value_or("")},
                        {"upload_id", resource.upload_id}};
}

// Gives a pointer to the entry in the state itself: writes through it change the state, and it
// must not be used once the entry is erased. A resource that belongs to another upload gets the
// same error as an unknown one.
std::expected<state::NativeResource*, ApiError> find_upload_resource(state::NativeReceiverState& state,
                                                                     std::string_view upload_id,
                                                                     std::string_view resource_id) {
  auto found = state.resources.find(std::string(resource_id));
  if (found == state.resources.end() || found->second.upload_id != upload_id) {
    return std::unexpected(api::api_error_not_found("resource not found"));
  }
  return &found->second;
}

// Tells which name is free at this moment and reserves nothing, which is why the later move must
// refuse to replace a file. The number in the result lets the caller go on from there when the
// name is lost. A first_number of 0 asks for the plain name before the numbered ones.
std::expected<FreeFinalPath, std::string> unique_final_path(const std::filesystem::path& candidate,
                                                            std::uint32_t first_number) {
  if (first_number == 0 && name_is_free(candidate)) return FreeFinalPath{candidate, 0};
  const NameParts parts = split_name(candidate);
  // The lower bound of 1 keeps a taken plain name from being followed by "photo-0.jpg".
  for (std::uint32_t number = std::max<std::uint32_t>(first_number, 1); number <= kLastNumberedName;
       ++number) {
    std::filesystem::path path = numbered_name(parts, number);
    if (name_is_free(path)) return FreeFinalPath{std::move(path), number};
  }
  for (int attempt = 0; attempt < kRandomNameAttempts; ++attempt) {
    auto id = state::new_random_id("file");
    if (!id) return std::unexpected(std::move(id.error()));
    std::filesystem::path path = parts.parent / fmt::format("{}-{}", parts.stem, *id);
    if (name_is_free(path)) return FreeFinalPath{std::move(path), kLastNumberedName + 1};
  }
  return std::unexpected(
      fmt::format("unable to find a free file name for {}", path_to_text(candidate)));
}

// Builds the key from the record as the state holds it now, not from the job. A missing record, or
// one of another upload, gives no key and so a probe without candidates that already counts as
// checked.
DuplicateProbe collect_duplicate_probe(const state::NativeReceiverState& state, const VerificationJob& job) {
  std::optional<state::ContentDedupKey> key;
  if (auto found = state.resources.find(job.resource_id);
      found != state.resources.end() && found->second.upload_id == job.upload_id) {
    key = state::build_content_dedup_key(found->second, state.uploads);
  }
  return collect_duplicate_probe(state, key);
}

bool duplicate_probe_current(const state::NativeReceiverState& state, const VerificationJob& job,
                             const DuplicateProbe& probe) {
  // Collects again without hashing, so the comparison reads no file contents.
  const DuplicateProbe now = collect_duplicate_probe(state, job);
  // With another key, the hashed candidates were chosen for content the resource no longer
  // describes.
  if (now.key != probe.key) return false;
  // A copy that checked out still answers while its resource is unchanged and
  // filed under the key: copies filed meanwhile (identical uploads finishing
  // together) point at content just as good, and hashing again for them would
  // let a burst of identical finishes fall back to hashing under the lock.
  if (probe.found) return std::ranges::find(now.candidates, *probe.found) != now.candidates.end();
  // When no copy was intact, the answer holds only for exactly the same candidates: one filed or
  // changed since might be intact.
  return now.candidates == probe.candidates;
}

std::expected<nlohmann::json, ApiError> commit_verified_resource(state::NativeReceiverState& state,
                                                                 const VerificationJob& job,
                                                                 std::uint64_t verification_ms,
                                                                 const DuplicateProbe& probe) {
  // Tested first, so an unavailable backup folder gives the 503 before a row or a file has
  // changed.
  if (!state::ensure_backup_folder_available(state.backup_root)) {
    return std::unexpected(backup_folder_unavailable());
  }
  const auto started = platform::env().steady_now();
  auto found = find_upload_resource(state, job.upload_id, job.resource_id);
  if (!found) return std::unexpected(found.error());
  const state::NativeResource first_snapshot = **found;
  // A finish repeated after the commit gets its reply from the stored record, and nothing is filed
  // twice.
  if (first_snapshot.status == state::kStatusVerified) return resource_json(first_snapshot);
  // The record may have changed since the job was made; comparing size and hash ties the verified
  // bytes to what the record asks for now.
  if (first_snapshot.status != state::kStatusVerifying || first_snapshot.size != job.size ||
      first_snapshot.sha256 != job.sha256) {
    return std::unexpected(
        api::api_error_bad_request("resource changed while verification was in progress"));
  }

  // Only a probe that still answers names a copy: the lock is never held while
  // a copy is read, and a stale probe files this content anew, which costs
  // space and loses nothing.
  std::optional<DuplicateLocation> duplicate;
  // The cheap tests come first, and duplicate_probe_current, which collects the candidates again,
  // runs only when they pass. If one of them fails, the duplicate stays empty and the content is
  // filed under a new name.
  if (auto key = state::build_content_dedup_key(first_snapshot, state.uploads);
      key && probe.checked && probe.key == key && probe.found && duplicate_probe_current(state, job, probe)) {
    duplicate = verified_duplicate_location(*probe.found);
  }
  std::filesystem::path candidate;
  std::optional<FreeFinalPath> target;
  std::optional<std::string> date_source;
  if (duplicate) {
    date_source = duplicate->date_source;
  } else {
    const std::filesystem::path folder = state::storage_directory_for_archive_rule(
        job.backup_root, job.year, job.month, job.archive_rule);
    if (auto made = platform::create_folders_below_root(job.backup_root, folder); !made) {
      return std::unexpected(
          classify_storage_io_error("unable to create archive directory", std::move(made.error())));
    }
    candidate = folder / job.filename;
    auto free = unique_final_path(candidate);
    if (!free) return std::unexpected(api::api_error_internal_from_string(std::move(free.error())));
    target = std::move(*free);
    date_source = job.date_source;
  }

  // Exactly one of duplicate and target is set here, so reading target without a test is valid
  // when there is no duplicate.
  const std::filesystem::path final_path =
      duplicate ? std::filesystem::path(duplicate->final_path) : target->path;
  if (auto stored = store_committing(state, job, final_path, date_source); !stored) {
    return std::unexpected(stored.error());
  }
  // With a duplicate nothing is moved, and the staging file stays in place until the verified row
  // is stored.
  if (target) {
    if (auto moved = move_to_free_name(state, job, candidate, *target, date_source); !moved) {
      return std::unexpected(moved.error());
    }
  }

  auto resource = find_upload_resource(state, job.upload_id, job.resource_id);
  if (!resource) return std::unexpected(resource.error());
  // The first snapshot is out of date, since store_committing has changed status and path;
  // reindexing has to start from the committing version.
  const state::NativeResource second_snapshot = **resource;
  state::NativeResource& filed = **resource;
  filed.status = state::kStatusVerified;
  if (!filed.started_at) filed.started_at = job.timestamp;
  // store_committing set received_bytes to the full size, so the saved count is the full size as
  // well.
  filed.last_saved_received_bytes = filed.received_bytes;
  filed.last_saved_at_unix = job.unix_seconds;
  filed.updated_at = job.timestamp;
  nlohmann::json reply = resource_json(filed);
  state::reindex_resource(state.library_index, state.resources, state.uploads, second_snapshot);
  if (auto persisted =
          state::persist_resource_delta_and_device_index(state, job.upload_id, job.resource_id);
      !persisted) {
    return std::unexpected(
        classify_storage_error_text("unable to save verified resource", std::move(persisted.error())));
  }
  // Comes after the persist, so a failed store above leaves the upload's own bytes in staging.
  if (duplicate) remove_duplicate_staging_file(state, job);

  // Read from the state, so the log shows the path finally used, including a number added during
  // the move.
  const state::NativeResource& done = state.resources.at(job.resource_id);
  state::append_receiver_log(
      state, state::LogLine("finish_resource upload_id={} resource_id={} received_bytes={} size={} "
                         "storage_date_source={} verification_elapsed_ms={} commit_elapsed_ms={} "
                         "final_path={}",
                         state::log_text(job.upload_id), state::log_text(job.resource_id), done.received_bytes, done.size,
                         state::log_text(job.date_source), verification_ms, elapsed_millis(started),
                         state::log_text(done.final_path.value_or(""))));
  return reply;
}

}  // namespace corvanta::native_receiver::uploads
