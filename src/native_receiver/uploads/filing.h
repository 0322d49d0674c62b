// Filing a resource whose staging file checked out: a free name in the archive
// folder its capture date chooses (or the intact file of an identical verified
// copy), the resource stored as "committing", the file moved, the resource
// stored as "verified".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "native_receiver/state/library_index.h"
#include "native_receiver/state/receiver_state.h"
#include "native_receiver/uploads/duplicate_probe.h"

namespace corvanta::native_receiver::uploads {

// What the unlocked verification and the filing use, copied under the lock.
struct VerificationJob {
  std::string upload_id;
  std::string resource_id;
  std::filesystem::path temp_path;
  std::string sha256;  // 64 lower-case hex digits
  std::filesystem::path backup_root;
  std::string archive_rule;
  std::string filename;
  std::string year;         // four digits or "unknown-year"
  std::string month;        // two digits or "unknown-month"
  std::string date_source;  // "captured_year_month", "captured_at", ... or "unknown"
  std::string timestamp;    // time of the finish request
  std::uint64_t size = 0;
  std::uint64_t unix_seconds = 0;
};

// The finish reply: cleanup_safe, final_path, resource_id, sha256, size,
// status, storage_date_source, storage_relative_path, upload_id (absent texts
// as "").
nlohmann::json resource_json(const state::NativeResource& resource);

// The resource of that upload, or 404 "resource not found".
[[nodiscard]] std::expected<state::NativeResource*, api::ApiError> find_upload_resource(
    state::NativeReceiverState& state, std::string_view upload_id, std::string_view resource_id);

// A name that nothing uses yet, with its place in the sequence: the candidate
// (0), then "<stem>-<n>.<ext>" for n from `first_number` to 9999, then
// "<stem>-file-<random>". A name counts as free only when reading its metadata
// (links not followed) reports that it does not exist.
struct FreeFinalPath {
  std::filesystem::path path;
  std::uint32_t number = 0;
};
[[nodiscard]] std::expected<FreeFinalPath, std::string> unique_final_path(
    const std::filesystem::path& candidate, std::uint32_t first_number = 0);

// The duplicate probe of the job's resource (collect_duplicate_probe with its key).
// Requires: the receiver lock is held.
[[nodiscard]] DuplicateProbe collect_duplicate_probe(const state::NativeReceiverState& state,
                                                     const VerificationJob& job);

// Whether the probe still answers: the copy it found is unchanged and still
// filed under the key, or, when it found none, the candidates are the same.
// Requires: the receiver lock is held.
[[nodiscard]] bool duplicate_probe_current(const state::NativeReceiverState& state,
                                           const VerificationJob& job, const DuplicateProbe& probe);

// Files the verified staging file of the job's resource. Never replaces an
// existing file: when the chosen name is taken by the time of the move, the
// next free name is stored and tried. Only a checked probe that is still
// current names an identical copy to point at; without one the file is filed
// as a copy of its own (no file is read under the lock).
// Requires: the receiver lock is held for the whole call.
[[nodiscard]] std::expected<nlohmann::json, api::ApiError> commit_verified_resource(
    state::NativeReceiverState& state, const VerificationJob& job, std::uint64_t verification_ms,
    const DuplicateProbe& probe);

}  // namespace corvanta::native_receiver::uploads
