// What the desktop reads of a backup space whose receiver may not be running:
// the local-status snapshot (one read transaction over base payload and rows),
// the sums of its stored columns and the few payloads that the status shows,
// the stat of its index files that tells an unchanged index without reading it,
// and the count of resources being transferred right now.
#pragma once

#include <chrono>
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

// Hands every resource of the snapshot to `add_resource`, in resource id order.
// A failure ends the fold; resources already handed over stay handed over.
[[nodiscard]] std::expected<void, std::string> summarize_space_resources(
    SpaceIndexSnapshot& snapshot, const ResourceStatusSink& add_resource);

// The resources of one stored (upload_id, status) pair, summed over the stored
// columns. Texts are as stored, untrimmed.
struct ResourceGroupRow {
  std::string upload_id;
  std::string status;
  std::uint64_t resource_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t received_bytes = 0;
  // Set by complete_resource_group only.
  std::uint64_t capped_received_bytes = 0;  // each row's received bytes capped at its size
  std::string latest_updated_at;            // the greatest stored updated_at
};

// Every group of the snapshot's resource rows with its count and byte sums, in
// one pass over an index; none without a connection. A sum beyond SQLite's
// INTEGER range fails.
[[nodiscard]] std::expected<std::vector<ResourceGroupRow>, std::string> read_resource_groups(
    SpaceIndexSnapshot& snapshot);

// Adds the capped received bytes and the latest update of one group, from its
// rows of the same index.
[[nodiscard]] std::expected<void, std::string> complete_resource_group(SpaceIndexSnapshot& snapshot,
                                                                       ResourceGroupRow& group);

// Which resource rows to read in full: those of a stored status, of one stored
// upload when given, with received_bytes below size when `unfinished_only`, with
// a non-empty updated_at when `dated_only`, and, when `newest` is given, only
// that many, the latest updated_at first (equal times in resource id order).
struct ResourceRowFilter {
  std::string_view status;
  std::optional<std::string_view> upload_id;
  bool unfinished_only = false;
  bool dated_only = false;
  std::optional<std::int64_t> newest;
};

// Calls `visit` with each matching row's id and parsed payload; "receiver
// resource {id} is damaged: {cause}" for a payload that is not JSON. Nothing
// without a connection.
[[nodiscard]] std::expected<void, std::string> for_each_matching_resource(
    SpaceIndexSnapshot& snapshot, const ResourceRowFilter& filter,
    const std::function<void(std::string&& resource_id, nlohmann::json&& payload)>& visit);

// One file as `stat` shows it; all zero when it is missing. Not the change
// time: opening the write-ahead log may touch it (SQLite hands the file to the
// database's owner) without any write.
struct IndexFileStamp {
  bool present = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;

  bool operator==(const IndexFileStamp&) const = default;
};

// The index files of a backup root, in a fixed order: the database, its
// write-ahead log (missing when empty), the older JSON index files. Every
// committed write changes one of them.
struct IndexStamp {
  std::vector<IndexFileStamp> files;

  bool operator==(const IndexStamp&) const = default;
};

// One stat of each index file; none when one cannot be told (any failure but a
// missing file).
std::optional<IndexStamp> read_index_stamp(const std::filesystem::path& backup_root);

// Whether every present file was last modified at least two seconds before
// `now`. A write in the same tick of the file clock as an earlier one may leave
// the times as they were, so a younger stamp cannot vouch for the contents.
bool is_index_stamp_settled(const IndexStamp& stamp, std::chrono::system_clock::time_point now);

// Rows being transferred whose updated_at is not before `cutoff` (a time-stamp
// text); none when the space has no index database.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> count_active_resources_since(
    const std::filesystem::path& backup_root, std::string_view cutoff);

// Resources in transfer during the last 300 seconds over all the given backup
// space roots (the `path` of each backup space in the desktop settings, in
// order; trimmed here). Never fails: a space that cannot be read counts 0.
std::uint64_t count_active_uploads_in_spaces(const std::vector<std::string>& backup_space_paths);

}  // namespace corvanta::native_receiver::state
