/*
 * Stores cleanup events as JSON text, one row each, and reads them back in recorded_order. Whole
 * arrays and single events share one INSERT, whose id, device and time columns copy values that
 * the payload holds too. Reading streams the texts through a visitor, and read_cleanup_event_rows
 * parses them into an array on top of that. Nothing here opens a transaction, so a caller that
 * needs several rows to succeed or fail together must hold one.
 */
#include "native_receiver/state/cleanup_event_rows.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace corvanta::native_receiver::state {
namespace {

// recorded_order is not among the columns, so the table itself supplies the number that reading
// sorts by.
constexpr std::string_view kInsertRow =
    "INSERT INTO cleanup_event_state (cleanup_event_id, device_id, reported_at, payload) "
    "VALUES (?1, ?2, ?3, ?4)";

// A text member of an event in object form, or the element at `position` of
// one in array form; empty for anything else.
std::string event_text(const nlohmann::json& event, std::string_view key, std::size_t position) {
  // Stays null for a missing key, a short array or another JSON type, so the event still gets a
  // row, with empty text in that column.
  const nlohmann::json* value = nullptr;
  if (event.is_object()) {
    if (auto found = event.find(key); found != event.end()) value = &*found;
  } else if (event.is_array() && position < event.size()) {
    value = &event[position];
  }
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::expected<void, std::string> insert_row(SqliteStatement& insert, std::string_view event_id,
                                            std::string_view device_id, std::string_view reported_at,
                                            std::string_view payload) {
  // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
  // lets one prepared statement serve many rows.
  insert.reset();
  std::expected<void, std::string> done = insert.bind_text(1, event_id);
  if (done) done = insert.bind_text(2, device_id);
  if (done) done = insert.bind_text(3, reported_at);
  if (done) done = insert.bind_text(4, payload);
  if (done) done = insert.run();
  return done;
}

std::expected<std::string, std::string> dump(const nlohmann::json& value) {
  try {
    // dump throws when a string is not valid UTF-8; the catch turns that into an ordinary error.
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<void, std::string> append_cleanup_event_rows(SqliteConnection& connection,
                                                           const nlohmann::json& events) {
  if (!events.is_array() || events.empty()) return {};
  auto insert = connection.prepare(kInsertRow);
  if (!insert) return std::unexpected(std::move(insert.error()));
  // The first failure ends the loop, and rows inserted before it are not taken back here.
  for (const nlohmann::json& event : events) {
    auto payload = dump(event);
    if (!payload) return std::unexpected(std::move(payload.error()));
    // Positions of the array form: 0 cleanup_event_id, 3 device_id, 18 reported_at.
    if (auto done = insert_row(*insert, event_text(event, "cleanup_event_id", 0), event_text(event, "device_id", 3),
                               event_text(event, "reported_at", 18), *payload);
        !done) {
      return done;
    }
  }
  return {};
}

std::expected<void, std::string> append_cleanup_event_row(SqliteConnection& connection,
                                                          const NativeCleanupEvent& event) {
  // The event is converted and dumped before the statement is prepared, so one that cannot be
  // written as JSON never touches the database.
  auto value = native_cleanup_event_to_value(event);
  if (!value) return std::unexpected(std::move(value.error()));
  auto payload = dump(*value);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto insert = connection.prepare(kInsertRow);
  if (!insert) return std::unexpected(std::move(insert.error()));
  return insert_row(*insert, event.cleanup_event_id, event.device_id, event.reported_at, *payload);
}

std::expected<void, std::string> replace_cleanup_event_rows(SqliteConnection& connection,
                                                            const nlohmann::json& events) {
  // With events that are not an array, the append adds nothing and the table ends up empty. The
  // delete and the inserts are separate statements, so a failure between them leaves the old rows
  // gone unless the caller rolls back.
  if (auto purged = connection.execute("DELETE FROM cleanup_event_state"); !purged) return purged;
  return append_cleanup_event_rows(connection, events);
}

std::expected<void, std::string> for_each_cleanup_event_row_text(
    SqliteConnection& connection,
    const std::function<std::expected<void, std::string>(std::int64_t, std::string&&)>& visit) {
  auto select = connection.prepare("SELECT recorded_order, payload FROM cleanup_event_state ORDER BY recorded_order");
  if (!select) return std::unexpected("unable to read receiver cleanup events: " + select.error());
  for (;;) {
    auto row = select->step();
    if (!row) return std::unexpected("unable to read receiver cleanup events: " + row.error());
    // A step without a row is the normal end, so an empty table succeeds without calling visit.
    if (!*row) return {};
    const std::int64_t order = select->column_int64(0);
    auto payload = select->column_text(1);
    if (!payload) {
      return std::unexpected(fmt::format("unable to read receiver cleanup event {}: {}", order, payload.error()));
    }
    // The text is handed over by rvalue, so the visitor may keep it without a copy; only one row's
    // payload is held here at a time.
    if (auto visited = visit(order, std::move(*payload)); !visited) return visited;
  }
}

std::expected<nlohmann::json, std::string> read_cleanup_event_rows(SqliteConnection& connection) {
  nlohmann::json events = nlohmann::json::array();
  auto read = for_each_cleanup_event_row_text(
      connection, [&](std::int64_t order, std::string&& payload) -> std::expected<void, std::string> {
        // Parse errors are caught inside the visitor, where the row's number is still known. One
        // damaged row fails the whole read instead of being left out.
        try {
          events.push_back(nlohmann::json::parse(payload));
        } catch (const nlohmann::json::exception& e) {
          return std::unexpected(fmt::format("receiver cleanup event {} is damaged: {}", order, e.what()));
        }
        return {};
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return events;
}

nlohmann::json take_cleanup_events(nlohmann::json& base_payload) {
  if (!base_payload.is_object()) return nlohmann::json::array();
  auto found = base_payload.find("cleanup_events");
  if (found == base_payload.end() || !found->is_array()) return nlohmann::json::array();
  // Moves the array out and puts an empty one in its place, so the member stays present with the
  // type that the base payload keeps.
  return std::exchange(*found, nlohmann::json::array());
}

}  // namespace corvanta::native_receiver::state
