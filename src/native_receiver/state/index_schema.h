// The per-space index database: its schema at version 5, the one routine that
// opens a connection to it (configuring and upgrading the file as it goes), and
// the two row-writing upgrade steps of that routine.
//
// Every operation on an index opens its own connection with open_receiver_index,
// uses it on one thread and drops it before returning.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "native_receiver/state/sqlite_connection.h"

namespace corvanta::native_receiver::state {

inline constexpr std::int64_t kReceiverIndexSchemaVersion = 5;

// Opens (creating when missing, with its folders) the index database at `path`,
// configured (WAL, synchronous FULL, 5 s busy time-out) and at schema version 5.
// A file at a version above 5 or below 0 is refused and left exactly as it was,
// its write-ahead log included.
[[nodiscard]] std::expected<SqliteConnection, std::string> open_receiver_index(
    const std::filesystem::path& path);

// The same for a database that must already exist: a missing file (or folder)
// is the open's failure, "unable to open receiver index database: {cause}", and
// nothing is created. Readers use it so that a vanished index is never replaced
// by an empty one.
[[nodiscard]] std::expected<SqliteConnection, std::string> open_existing_receiver_index(
    const std::filesystem::path& path);

// Moves resources and cleanup events that an older base payload still carries
// into their rows, in one write transaction; the events go after any rows
// already there, in their stored order, and the base keeps an empty array.
[[nodiscard]] std::expected<void, std::string> normalize_receiver_base_state(
    SqliteConnection& connection);

// Recomputes the stored figures (status, byte counts, updated_at) and derived
// columns of every resource row (files older than version 4).
[[nodiscard]] std::expected<void, std::string> upgrade_resource_query_index(
    SqliteConnection& connection);

// The column names of resource_state. The error is SQLite's own text.
[[nodiscard]] std::expected<std::set<std::string>, std::string> collect_table_column_names(
    SqliteConnection& connection);

// One row of "SELECT resource_id, payload FROM resource_state" as (id, payload);
// a column not stored as text is an error.
[[nodiscard]] std::expected<std::pair<std::string, std::string>, std::string>
read_resource_payload_row(const SqliteStatement& statement);

}  // namespace corvanta::native_receiver::state
