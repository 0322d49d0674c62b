// Replacing a backup space's whole committed state in its index database in one
// transaction (the full store), and writing the base row alone.
//
// A full store into a space that has no index database yet builds the new file
// under a temporary name beside it and renames it into place only after the
// base row has committed, so the index path never holds a database without a
// committed state (which the start-up load refuses).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/state/resource_rows.h"
#include "native_receiver/state/sqlite_connection.h"

namespace corvanta::native_receiver::state {

// An index text taken apart: the base payload, which always carries "resources"
// as an empty object, and the resources by id.
struct SplitReceiverIndex {
  nlohmann::json base_payload;
  ResourceJsonMap resources;
};

[[nodiscard]] std::expected<SplitReceiverIndex, std::string> split_receiver_index_payload(
    std::string_view index_text);

// The same for an index already held as a JSON value (the state's persisted form).
[[nodiscard]] std::expected<SplitReceiverIndex, std::string> split_receiver_index_value(
    nlohmann::json index);

// Upserts the base row with the current UTC time. The text must carry no
// cleanup events (they have rows of their own). Opens no transaction: inside
// the caller's it is part of it, otherwise it commits by itself.
[[nodiscard]] std::expected<void, std::string> write_receiver_base_state(
    SqliteConnection& connection, std::string_view base_payload_text);

// The base row alone at `database_path`, for writers that change no resource
// and no cleanup event (the Desktop session, phones taken out of a stopped
// space): events in the text are left out, since the rows hold them. When the
// database does not exist yet it is created with that base row and the text's
// events in place, as the full store does, so a failure can never leave tables
// without a committed state.
[[nodiscard]] std::expected<void, std::string> write_receiver_base_state_at(
    const std::filesystem::path& database_path, std::string_view base_payload_text);

// Base upsert (its "cleanup_events" left empty), removal of every resource row,
// then one row per resource, and the cleanup event rows replaced by the
// payload's events. Requires: a write transaction is open on `connection`.
[[nodiscard]] std::expected<void, std::string> write_receiver_base_and_resources(
    SqliteConnection& connection, const nlohmann::json& base_payload,
    const ResourceJsonMap& resources);

// The full store of an index text at `database_path`: afterwards the database
// holds exactly that state, or, on any failure, the state it had before.
// Requires: for a live receiver, its state lock is held.
[[nodiscard]] std::expected<void, std::string> write_receiver_index(
    const std::filesystem::path& database_path, std::string_view index_text);

// The full store of the state's JSON value (as the persisted-state writer makes it).
[[nodiscard]] std::expected<void, std::string> write_receiver_index_value(
    const std::filesystem::path& database_path, nlohmann::json index);

// Stores an edited index text for a space whose receiver is stopped, then
// removes the older JSON index files.
[[nodiscard]] std::expected<void, std::string> store_backup_space_receiver_index(
    const std::filesystem::path& backup_root, std::string_view index_text);

}  // namespace corvanta::native_receiver::state
