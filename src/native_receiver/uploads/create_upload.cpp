/*
 * Turns a manifest into an upload plan and enters that plan into the receiver state. Parsing and
 * probe hashing alternate until no probe is pending or the rounds run out; then the pending bytes
 * are summed, capacity is checked, the staging folder is made, the records are added and the index
 * is persisted. What can refuse the request comes before the records are added, so the persist is
 * the one step that needs the undo.
 */
#include "native_receiver/uploads/create_upload.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "native_receiver/state/library_index.h"
#include "native_receiver/state/receiver_log.h"
#include "native_receiver/state/receiver_persist.h"
#include "native_receiver/uploads/backup_capacity.h"
#include "native_receiver/uploads/storage_errors.h"
#include "native_receiver/uploads/upload_constants.h"
#include "native_receiver/uploads/upload_manifest.h"
#include "platform/env.h"
#include "platform/folders_below_root.h"
#include "platform/io_error.h"

namespace corvanta::native_receiver::uploads {
namespace {

using nlohmann::json;

// Reads of the manifest whose probes may still be hashed without the lock; when
// other filings keep changing the candidates past this, the content that is
// still unmatched is uploaded again (the finish then finds the stored copy).
constexpr int kManifestProbeRounds = 4;

// A difference that is not positive gives 0, since casting a negative count to unsigned would give
// a huge number. Parts of a millisecond are dropped: 1.9 ms reads as 1.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  auto elapsed = platform::env().steady_now() - since;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

json upload_reply(const ParsedUploadManifest& plan, std::uint64_t pending_bytes) {
  return json{
      {"chunk_size", kUploadChunkSize},
      {"remaining_bytes_reserved", pending_bytes},
      {"resources", plan.reply_resources},
      {"storage_safety_reserve_bytes", kStorageSafetyReserveBytes},
      {"upload_id", plan.upload.upload_id},
  };
}

// The index is derived from these three collections, so it has to be rebuilt after the plan goes
// in and again after the undo takes it out.
void rebuild_index(state::NativeReceiverState& state) {
  state::rebuild_library_index(state.library_index, state.resources, state.uploads,
                               state.cleanup_events);
}

// Takes a stored plan out of the state again after its persist failed.
void undo_stored_plan(state::NativeReceiverState& state, const ParsedUploadManifest& plan,
                      const std::optional<std::filesystem::path>& created_folder) {
  // The undo erases and does not restore, so it relies on the plan's ids being new to the state: a
  // record that insert_or_assign had replaced would not come back here.
  state.uploads.erase(plan.upload.upload_id);
  for (const state::NativeResource& record : plan.new_resources) {
    state.resources.erase(record.resource_id);
  }
  rebuild_index(state);
  // There is no folder when the plan had nothing pending. A failed removal goes into the error
  // code instead of throwing, so the persist below still runs.
  if (created_folder.has_value()) {
    std::error_code ignored;
    std::filesystem::remove_all(*created_folder, ignored);
  }
  // Puts the stored index back to the state of before; nothing more can be done if it fails.
  (void)state::persist_receiver_index(state);
}

// Hashes every probe that is not checked yet; runs without the lock.
void check_pending_probes(ContentProbes& probes, const std::filesystem::path& backup_root) {
  for (auto& [key, probe] : probes) {
    // A later round hashes only the probes that the latest parse left unchecked.
    if (!probe.checked) check_duplicate_probe(probe, backup_root);
  }
}

}  // namespace

std::expected<void, api::ApiError> run_in_place(const std::function<void()>& work) {
  work();
  return {};
}

std::expected<json, api::ApiError> create_upload(state::NativeReceiverState& state,
                                                     std::string_view client_device_id,
                                                     const json& manifest,
                                                     const OutsideLock& outside_lock) {
  const auto started = platform::env().steady_now();
  // Kept across the rounds: each parse gets the same probes, so what one round hashed can answer
  // the next parse.
  ContentProbes probes;
  auto parsed = parse_upload_manifest(state, manifest, client_device_id, probes);
  // Rounds 0 to 3 may run, so the manifest is parsed at most five times: once above and once at
  // the end of each round. A failed parse ends the loop and is returned below it.
  for (int round = 0; parsed && parsed->probes_pending && round < kManifestProbeRounds; ++round) {
    // Copied while the lock is held, because the work runs with it released and must not read the
    // state.
    const std::filesystem::path backup_root = state.backup_root;
    // On an error the lock may not be held, so this path returns without touching the state.
    if (auto retaken = outside_lock([&] { check_pending_probes(probes, backup_root); }); !retaken) {
      return std::unexpected(std::move(retaken.error()));
    }
    // The state may have changed while the lock was released, so the earlier plan is thrown away
    // and a new one is made from the state as it is now.
    parsed = parse_upload_manifest(state, manifest, client_device_id, probes);
  }
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  ParsedUploadManifest& plan = *parsed;

  std::uint64_t pending_bytes = 0;
  bool any_pending = false;
  for (const state::NativeResource& record : plan.new_resources) {
    // Verified records need no more bytes. The flag is kept apart from the sum because a pending
    // record of size 0 would add nothing and still need the staging folder.
    if (record.status == state::kStatusVerified) continue;
    any_pending = true;
    // A wrapped sum would look small and pass the capacity check: 2^64 - 1 plus 2 would come out
    // as 1.
    if (__builtin_add_overflow(pending_bytes, record.size, &pending_bytes)) {
      return std::unexpected(
          api::api_error_payload_too_large("manifest byte total is too large"));
    }
  }

  // Returns ahead of the capacity check, so a lack of space cannot refuse a manifest that needs
  // none.
  if (plan.new_resources.empty()) {
    state::append_receiver_log(
        state, state::LogLine("create_upload reused_only upload_id={} device_id={} device_name={} "
                           "reused_resources={} total_elapsed_ms={}",
                           state::log_text(plan.upload.upload_id), state::log_text(plan.upload.device_id),
                           state::log_text(plan.upload.device_name),
                           plan.reply_resources.size(), elapsed_ms(started)));
    return upload_reply(plan, 0);
  }

  // Runs before the new records enter the state, so the outstanding bytes logged below do not
  // include this upload.
  auto capacity = check_backup_capacity(state, pending_bytes);
  if (!capacity) return std::unexpected(std::move(capacity.error()));

  std::optional<std::filesystem::path> created_folder;
  // New records that are all verified get no folder, but they are still added and persisted below.
  if (any_pending) {
    std::filesystem::path folder = state.staging_root / plan.upload.upload_id;
    // One level only: the staging folder itself must already be there.
    if (auto made = platform::create_folders_below_root(state.staging_root, folder); !made) {
      return std::unexpected(classify_storage_io_error("unable to create upload staging directory",
                                                       std::move(made.error())));
    }
    created_folder = std::move(folder);
  }

  // From here memory is ahead of the stored index until the persist succeeds or the undo has run.
  state.uploads.insert_or_assign(plan.upload.upload_id, plan.upload);
  for (const state::NativeResource& record : plan.new_resources) {
    state.resources.insert_or_assign(record.resource_id, record);
  }
  rebuild_index(state);

  const auto save_started = platform::env().steady_now();
  auto persisted = state::persist_receiver_index(state);
  if (!persisted) {
    undo_stored_plan(state, plan, created_folder);
    // Reports the first persist's failure; the result of the undo's own persist is dropped.
    return std::unexpected(classify_storage_error_text("unable to persist upload manifest",
                                                       std::move(persisted.error())));
  }
  const std::uint64_t save_elapsed = elapsed_ms(save_started);

  state::append_receiver_log(
      state,
      state::LogLine("create_upload accepted upload_id={} device_id={} device_name={} "
                  "accepted_resources={} total_bytes={} outstanding_before={} available_bytes={} "
                  "safety_reserve_bytes={} chunk_size={} save_elapsed_ms={} total_elapsed_ms={}",
                  state::log_text(plan.upload.upload_id), state::log_text(plan.upload.device_id),
                           state::log_text(plan.upload.device_name),
                  plan.reply_resources.size(), pending_bytes, capacity->outstanding_bytes,
                  capacity->available_bytes, kStorageSafetyReserveBytes, kUploadChunkSize,
                  save_elapsed, elapsed_ms(started)));
  return upload_reply(plan, pending_bytes);
}

}  // namespace corvanta::native_receiver::uploads
