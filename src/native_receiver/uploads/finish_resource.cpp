/*
 * Finishes an upload in phases: under the receiver lock a request is authorised and claims its
 * resource by setting it to verifying, then the staging file is measured and hashed without the
 * lock, then the lock is taken again to file the resource or record the failure. The unlocked work
 * uses a copied job, so it touches no shared state. A request that finds the resource already
 * claimed sleeps on a shared generation counter and looks at the resource again when the counter
 * moves. An outcome must therefore be stored first and announced afterwards.
 */
#include "native_receiver/uploads/finish_resource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "native_receiver/pairing/bearer_authorization.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/captured_year_month.h"
#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/library_index.h"
#include "native_receiver/state/receiver_log.h"
#include "native_receiver/state/resource_deltas.h"
#include "native_receiver/uploads/owned_upload.h"
#include "platform/env.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::uploads {
namespace {

using api::ApiError;
using api::ReceiverResponse;

constexpr std::string_view kLockFailed = "receiver lock failed";
// Looks at identical copies without the lock; when other filings keep changing
// the candidates past this, the file is filed as a copy of its own.
constexpr int kDuplicateProbeRounds = 4;

// Finish outcomes are announced through one process-wide signal: a waiter
// reads the generation before it looks at the resource under the receiver
// lock, so an outcome stored after that look always moves the generation.
struct FinishSignal {
  // Guards the generation alone; resources stay under the receiver lock. The code here does not
  // hold both locks at once.
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t generation = 0;
};

FinishSignal& finish_signal() {
  static FinishSignal signal;
  return signal;
}

// The mutex is free again on return, so the caller can go on to take the receiver lock.
std::uint64_t finish_generation() {
  FinishSignal& signal = finish_signal();
  std::lock_guard lock(signal.mutex);
  return signal.generation;
}

// A clock that stepped back counts as 0, because -5 ms cast to unsigned would become
// 18446744073709551611. Fractions are cut: 1.9 ms gives 1.
std::uint64_t elapsed_millis(std::chrono::steady_clock::time_point since) {
  const auto elapsed = platform::env().steady_now() - since;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

struct StorageDate {
  std::string year;
  std::string month;
  std::string source;
};

// The first source that parses wins, and its name travels with the date. A captured_at in July
// 2023 gives 2023, 07 and "captured_at" even when the upload was created in 2024, provided the
// explicit year and month did not parse.
StorageDate choose_storage_date(const state::NativeResource& resource, const state::NativeUpload& upload,
                                const std::string& now_text) {
  if (auto ym = state::parse_captured_year_month(resource.captured_year, resource.captured_month)) {
    return {ym->year, ym->month, "captured_year_month"};
  }
  if (auto ym = state::captured_year_month_from_timestamp(resource.captured_at)) {
    return {ym->year, ym->month, "captured_at"};
  }
  if (auto ym = state::captured_year_month_from_timestamp(upload.created_at)) {
    return {ym->year, ym->month, "upload_created_at"};
  }
  if (auto ym = state::captured_year_month_from_timestamp(now_text)) {
    return {ym->year, ym->month, "receiver_now"};
  }
  return {"unknown-year", "unknown-month", "unknown"};
}

// What the locked phase decided: a reply now, a wait for another finish, or a
// verification to run.
struct WaitForOtherFinish {};
using LockedOutcome = std::variant<ReceiverResponse, WaitForOtherFinish, VerificationJob>;

// The checks run in the order token, upload owner, resource, and each failure becomes a finished
// reply with the resource left as it was. Only the path that returns a job changes the resource.
LockedOutcome start_finish(state::NativeReceiverState& state, std::optional<std::string_view> authorization,
                           std::string_view upload_id, std::string_view resource_id) {
  const std::optional<std::string> client = pairing::authenticate_bearer_token(state, authorization);
  if (!client) return api::api_error_response(ApiError{"authorization token is required", {}, 401});
  auto owned = find_owned_upload(state, upload_id, *client);
  if (!owned) return api::api_error_response(owned.error());
  const state::NativeUpload& upload = **owned;
  state::append_receiver_log(
      state, state::LogLine("finish_resource_start upload_id={} resource_id={}",
                         state::log_text(upload_id), state::log_text(resource_id)));

  // One clock reading feeds both forms, so the seconds and the text in the job name the same
  // instant.
  const std::uint64_t now_seconds = platform::unix_now_seconds();
  const std::string now_text = platform::format_utc_timestamp(now_seconds);
  auto found = find_upload_resource(state, upload_id, resource_id);
  if (!found) return api::api_error_response(found.error());
  state::NativeResource& resource = **found;
  // Verifying and verified are the only statuses that do not start work: a repeated finish of a
  // filed resource gets its reply without reading the file again. A failed resource passes on to a
  // new verification, which is how a retry works.
  if (resource.status == state::kStatusVerifying) return WaitForOtherFinish{};
  if (resource.status == state::kStatusVerified) return api::json_response(200, resource_json(resource));

  StorageDate date = choose_storage_date(resource, upload, now_text);
  // The values are matched by position, so they must follow the field order of VerificationJob;
  // swapping two neighbouring strings would still compile.
  VerificationJob job{std::string(upload_id), std::string(resource_id), resource.temp_path,
                      resource.sha256,        state.backup_root,        state.archive_rule,
                      resource.filename,      std::move(date.year),     std::move(date.month),
                      std::move(date.source), now_text,                 resource.size,
                      now_seconds};
  // The index update takes the resource both as it was and as it is, so this copy must come before
  // the first write.
  const state::NativeResource snapshot = resource;
  // Set under the same lock as the status test above, so two simultaneous finishes cannot both
  // receive a job.
  resource.status = state::kStatusVerifying;
  resource.error.reset();
  resource.updated_at = now_text;
  state::replace_resource_in_library_index(state.library_index, snapshot, &resource, state.uploads);
  return job;
}

struct StagingCheckFailure {
  ApiError error;
  FinishFailureRecovery recovery = FinishFailureRecovery::kKeepReceivedBytes;
};

// Size and SHA-256 of the staging file; runs without the lock.
std::expected<void, StagingCheckFailure> verify_staging_file(const VerificationJob& job) {
  struct stat info {};
  if (::stat(job.temp_path.c_str(), &info) != 0) {
    return std::unexpected(StagingCheckFailure{api::api_error_bad_request("temp file is missing")});
  }
  // Compared before hashing because it is cheap: 900 bytes on disk against a size of 1000 is
  // refused without reading the file, and the received bytes are kept.
  if (static_cast<std::uint64_t>(info.st_size) != job.size) {
    return std::unexpected(StagingCheckFailure{api::api_error_bad_request("size mismatch")});
  }
  // A file that cannot be read proves nothing about its bytes, so this failure keeps them for a
  // later finish.
  auto digest = state::sha256_file_hex(job.temp_path);
  if (!digest) {
    return std::unexpected(
        StagingCheckFailure{api::api_error_internal_from_string(std::move(digest.error()))});
  }
  // The length is right but the content is not, and the digest cannot tell which bytes are wrong,
  // so the whole file has to come again.
  if (*digest != job.sha256) {
    return std::unexpected(StagingCheckFailure{api::api_error_bad_request("sha256 mismatch"),
                                               FinishFailureRecovery::kResendFromStart});
  }
  return {};
}

ReceiverResponse wait_for_other_finish(const state::SharedReceiverState& receiver,
                                       std::string_view upload_id, std::string_view resource_id) {
  const auto started = platform::env().steady_now();
  FinishSignal& signal = finish_signal();
  for (;;) {
    // If 7 is read here and the outcome is stored just after the look below, the counter becomes 8
    // and the wait returns at once instead of sleeping through it.
    const std::uint64_t generation = finish_generation();
    {
      auto guard = receiver->lock();
      if (!guard) return api::error_response(500, kLockFailed);
      // Looked up afresh in each round, since the resource may change or go while the lock is
      // released.
      auto found = find_upload_resource(**guard, upload_id, resource_id);
      if (!found) return api::api_error_response(found.error());
      const state::NativeResource& resource = **found;
      if (resource.status == state::kStatusVerified) {
        return api::json_response(200, resource_json(resource));
      }
      if (resource.status == state::kStatusFailed) {
        return api::api_error_response(
            api::api_error_bad_request(resource.error.value_or("resource verification failed")));
      }
    }
    // Checked after the look, so an outcome that is already there is returned even at the limit.
    // Time counts from the first round: after 120 s, at most 180 s are left to sleep.
    const auto waited = platform::env().steady_now() - started;
    if (waited >= kFinishWaitLimit) {
      return api::api_error_response(api::api_error_internal("resource verification timed out"));
    }
    std::unique_lock lock(signal.mutex);
    // Any finish moves the counter, also one of another resource, so waking proves nothing by
    // itself. The result is ignored because the next round looks again and decides about the
    // timeout.
    signal.changed.wait_for(lock, kFinishWaitLimit - waited,
                            [&] { return signal.generation != generation; });
  }
}

// Runs under the receiver lock after the verification.
std::expected<nlohmann::json, ApiError> file_verified(state::NativeReceiverState& state,
                                                      const VerificationJob& job,
                                                      std::uint64_t verification_ms,
                                                      const DuplicateProbe& probe) {
  auto committed = commit_verified_resource(state, job, verification_ms, probe);
  // The default recovery applies because the staging bytes have already passed their check.
  if (!committed) record_finish_failure(state, job, committed.error().message);
  return committed;
}

}  // namespace

void notify_finish_waiters() {
  FinishSignal& signal = finish_signal();
  {
    // The change is made under the mutex so that a waiter between testing the counter and falling
    // asleep cannot miss it.
    std::lock_guard lock(signal.mutex);
    ++signal.generation;
  }
  signal.changed.notify_all();
}

void record_finish_failure(state::NativeReceiverState& state, const VerificationJob& job,
                           std::string_view message, FinishFailureRecovery recovery) {
  std::optional<state::NativeResource> snapshot;
  bool restarted = false;
  if (auto found = state.resources.find(job.resource_id); found != state.resources.end()) {
    snapshot = found->second;
    state::NativeResource& resource = found->second;
    // Only a resource that is still verifying for this upload is marked, so a late failure cannot
    // overwrite an outcome stored meanwhile.
    if (resource.upload_id == job.upload_id && resource.status == state::kStatusVerifying) {
      resource.status = state::kStatusFailed;
      resource.error = std::string(message);
      resource.updated_at = platform::format_utc_now();
      if (recovery == FinishFailureRecovery::kResendFromStart) {
        resource.received_bytes = 0;
        resource.last_saved_received_bytes = 0;
        restarted = true;
      }
    }
    state::replace_resource_in_library_index(state.library_index, *snapshot, &resource, state.uploads);
  }
  if (state::ensure_backup_folder_available(state.backup_root)) {
    // The outcome stands in memory; a failed row write is settled at the next start.
    const bool stored =
        state::persist_resource_delta_and_device_index(state, job.upload_id, job.resource_id).has_value();
    // Emptied only once the row says 0, so no state stored or in memory counts
    // bytes that are gone. A file left as it was is harmless: the resend
    // overwrites every byte of it.
    if (restarted && stored) (void)::truncate(job.temp_path.c_str(), 0);
  }
  // Logged even when the resource is gone or was left unchanged above.
  state::append_receiver_log(state, state::LogLine("finish_resource_failed upload_id={} resource_id={} error={}",
                                                state::log_text(job.upload_id), state::log_text(job.resource_id), state::log_text(message)));
}

ReceiverResponse finish_resource(const state::SharedReceiverState& receiver,
                                 std::optional<std::string_view> authorization,
                                 std::string_view upload_id, std::string_view resource_id) {
  VerificationJob job;
  {
    auto guard = receiver->lock();
    if (!guard) return api::error_response(500, kLockFailed);
    LockedOutcome outcome = start_finish(**guard, authorization, upload_id, resource_id);
    if (auto* reply = std::get_if<ReceiverResponse>(&outcome)) return std::move(*reply);
    if (std::holds_alternative<WaitForOtherFinish>(outcome)) {
      // Released before waiting, because the first finish needs this lock to store the outcome
      // being waited for.
      guard->unlock();
      return wait_for_other_finish(receiver, upload_id, resource_id);
    }
    job = std::move(std::get<VerificationJob>(outcome));
  }

  const auto started = platform::env().steady_now();
  auto verified = verify_staging_file(job);
  // Covers the staging check alone, without the wait for the lock or the hashing of possible
  // duplicates.
  const std::uint64_t verification_ms = elapsed_millis(started);

  auto guard = receiver->lock();
  DuplicateProbe probe;
  if (guard && verified) {
    // An identical copy is hashed without the lock, then the lock checks that the
    // candidates are still the ones hashed; a change means another look.
    probe = collect_duplicate_probe(**guard, job);
    // A round ends the loop when its probe is still current after relocking. If the candidates
    // changed, a new probe is collected; after four such rounds the last one may be unchecked, and
    // filing then ignores it.
    for (int round = 0; !probe.checked && round < kDuplicateProbeRounds; ++round) {
      guard->unlock();
      check_duplicate_probe(probe, job.backup_root);
      // Emptied first, so that a guard without a value afterwards means the lock could not be
      // taken again.
      guard.reset();
      if (auto again = receiver->lock()) guard.emplace(std::move(*again));
      if (!guard || duplicate_probe_current(**guard, job, probe)) break;
      probe = collect_duplicate_probe(**guard, job);
    }
  }
  if (!guard) {
    notify_finish_waiters();
    return api::error_response(500, kLockFailed);
  }
  // The error is copied here because the next statement still reads it. A filing failure is
  // recorded inside file_verified, a staging failure below, so neither is recorded twice.
  std::expected<nlohmann::json, ApiError> result =
      verified ? file_verified(**guard, job, verification_ms, probe) : std::unexpected(verified.error().error);
  if (!verified) record_finish_failure(**guard, job, verified.error().error.message, verified.error().recovery);
  // The outcome is stored by now, and the woken waiters need this lock at once. Announcing before
  // storing would let a waiter see verifying again and go back to sleep.
  guard->unlock();
  notify_finish_waiters();
  if (!result) return api::api_error_response(std::move(result.error()));
  return api::json_response(200, std::move(*result));
}

}  // namespace corvanta::native_receiver::uploads
