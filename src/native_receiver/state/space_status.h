// What the desktop reads of a backup space whose receiver may not be running:
// the local-status snapshot (one read transaction over base payload and rows),
// and the count of resources being transferred right now.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_receiver/state/sqlite_connection.h"

namespace corvanta::native_receiver::state {

// One computation of a space's local status; owned by the caller and dropped
// when done, which ends the read transaction without changes.
struct SpaceIndexSnapshot {
  // The parsed base payload (from the database), the parsed whole older JSON
  // index, or null when the space has neither.
  nlohmann::json state;
  // Present only when `state` came from the database; a read transaction begun
  // with "BEGIN" is open on it, so later reads see the same committed state.
  std::optional<SqliteConnection> connection;
};

// Receives each resource, as its generic JSON value, for the caller's
// local-status accumulator.
using ResourceStatusSink = std::function<void(const nlohmann::json& resource)>;

[[nodiscard]] std::expected<SpaceIndexSnapshot, std::string> open_receiver_status_snapshot(
    const std::filesystem::path& backup_root);

// The greatest non-empty updated_at among the rows of `upload_id`; none without
// a connection or without such a row.
[[nodiscard]] std::expected<std::optional<std::string>, std::string>
read_latest_upload_update_time(SpaceIndexSnapshot& snapshot, std::string_view upload_id);

// Hands every resource of the snapshot to `add_resource`, in resource id order.
// A failure ends the fold; resources already handed over stay handed over.
[[nodiscard]] std::expected<void, std::string> summarize_space_resources(
    SpaceIndexSnapshot& snapshot, const ResourceStatusSink& add_resource);

// Rows being transferred whose updated_at is not before `cutoff` (a time-stamp
// text); none when the space has no index database.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> count_active_resources_since(
    const std::filesystem::path& backup_root, std::string_view cutoff);

// Resources in transfer during the last 300 seconds over all the given backup
// space roots (the `path` of each backup space in the desktop settings, in
// order; trimmed here). Never fails: a space that cannot be read counts 0.
std::uint64_t count_active_uploads_in_spaces(const std::vector<std::string>& backup_space_paths);

}  // namespace corvanta::native_receiver::state
