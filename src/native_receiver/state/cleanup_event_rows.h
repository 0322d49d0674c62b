// Cleanup events as rows of their own in a space's index database: one row of
// cleanup_event_state per event, in the order recorded, so that recording an
// event writes one row and the base state stays the same size however many
// events a space has. The base payload keeps "cleanup_events" as an empty array.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "native_receiver/state/native_receiver_persist.h"
#include "native_receiver/state/sqlite_connection.h"

namespace corvanta::native_receiver::state {

// Appends one row per element of `events` (a JSON array of stored events; any
// other value adds none), in array order. Fails with SQLite's text.
[[nodiscard]] std::expected<void, std::string> append_cleanup_event_rows(SqliteConnection& connection,
                                                                         const nlohmann::json& events);

// Appends the row of one newly recorded event. Fails with SQLite's text, or the
// writer's for an event that cannot be written as JSON.
[[nodiscard]] std::expected<void, std::string> append_cleanup_event_row(SqliteConnection& connection,
                                                                        const NativeCleanupEvent& event);

// Every row removed, then `events` appended: the rows hold exactly those events.
[[nodiscard]] std::expected<void, std::string> replace_cleanup_event_rows(SqliteConnection& connection,
                                                                          const nlohmann::json& events);

// Calls `visit` with the stored JSON text of every event, in the order recorded;
// a row that cannot be read fails with "unable to read receiver cleanup event {n}: {cause}".
// Stops at the first failure, `visit`'s included.
[[nodiscard]] std::expected<void, std::string> for_each_cleanup_event_row_text(
    SqliteConnection& connection,
    const std::function<std::expected<void, std::string>(std::int64_t recorded_order, std::string&& payload)>& visit);

// The stored events as one JSON array in the order recorded (empty without rows).
[[nodiscard]] std::expected<nlohmann::json, std::string> read_cleanup_event_rows(SqliteConnection& connection);

// Takes the "cleanup_events" array out of a base payload, leaving an empty array
// in its place; a member that is missing or not an array stays as it is and
// yields an empty array.
nlohmann::json take_cleanup_events(nlohmann::json& base_payload);

}  // namespace corvanta::native_receiver::state
