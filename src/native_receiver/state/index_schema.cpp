/*
 * Opens a connection to the index database and brings the file behind it to the current schema
 * before a caller can use it. Control runs from the two public open functions through
 * open_index_file into configure_and_upgrade, which checks the stored version, switches to WAL,
 * creates tables, adds columns, moves old base content into rows, recomputes derived columns,
 * stamps the version and builds indexes. That order matters, since each stage relies on tables,
 * columns or rows that an earlier one produced. Errors travel as strings, and a failed stage ends
 * the open with no connection returned.
 */
#include "native_receiver/state/index_schema.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_receiver/state/cleanup_event_rows.h"
#include "native_receiver/state/resource_rows.h"
#include "platform/folders_below_root.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::state {
namespace {

// IF NOT EXISTS leaves a table from an older file as it is, so a column added to this text reaches
// such files only through kAddedColumns. The CHECK on receiver_state allows a single row, id 1,
// and STRICT makes SQLite reject values that do not fit the declared column type.
constexpr std::string_view kTableBatch =
    "CREATE TABLE IF NOT EXISTS receiver_state ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), "
    "payload TEXT NOT NULL, "
    "updated_at TEXT NOT NULL"
    ") STRICT;"
    "CREATE TABLE IF NOT EXISTS resource_state ("
    "resource_id TEXT PRIMARY KEY, "
    "payload TEXT NOT NULL, "
    "status TEXT NOT NULL, "
    "received_bytes INTEGER NOT NULL, "
    "size INTEGER NOT NULL, "
    "updated_at TEXT NOT NULL, "
    "upload_id TEXT NOT NULL DEFAULT '', "
    "device_id TEXT NOT NULL DEFAULT '', "
    "resource_kind TEXT NOT NULL DEFAULT 'other', "
    "captured_sort TEXT NOT NULL DEFAULT '', "
    "search_text TEXT NOT NULL DEFAULT '', "
    "device_name TEXT NOT NULL DEFAULT '', "
    "stored INTEGER NOT NULL DEFAULT 0 CHECK (stored IN (0, 1)), "
    "removed INTEGER NOT NULL DEFAULT 0 CHECK (removed IN (0, 1))"
    ") STRICT;"
    "CREATE TABLE IF NOT EXISTS cleanup_event_state ("
    "recorded_order INTEGER PRIMARY KEY, "
    "cleanup_event_id TEXT NOT NULL, "
    "device_id TEXT NOT NULL, "
    "reported_at TEXT NOT NULL, "
    "payload TEXT NOT NULL"
    ") STRICT;";

// These statements name columns that an older file gains only in add_missing_columns, so they have
// to run after it. The date indexes put the filter column first and then the sort columns, ending
// in resource_id so that rows with equal dates still have one fixed order.
constexpr std::string_view kIndexBatch =
    "CREATE INDEX IF NOT EXISTS resource_state_status_idx ON resource_state(status);"
    "CREATE INDEX IF NOT EXISTS resource_state_device_idx ON resource_state(device_id);"
    "CREATE INDEX IF NOT EXISTS resource_state_kind_idx ON resource_state(resource_kind);"
    "CREATE INDEX IF NOT EXISTS resource_state_removed_idx ON resource_state(removed);"
    "CREATE INDEX IF NOT EXISTS resource_state_date_idx "
    "ON resource_state(captured_sort DESC, updated_at DESC, resource_id ASC);"
    "CREATE INDEX IF NOT EXISTS resource_state_status_date_idx "
    "ON resource_state(status, captured_sort DESC, updated_at DESC, resource_id ASC);"
    "CREATE INDEX IF NOT EXISTS resource_state_device_date_idx "
    "ON resource_state(device_id, captured_sort DESC, updated_at DESC, resource_id ASC);"
    "CREATE INDEX IF NOT EXISTS resource_state_kind_date_idx "
    "ON resource_state(resource_kind, captured_sort DESC, updated_at DESC, resource_id ASC);"
    "CREATE INDEX IF NOT EXISTS resource_state_removed_date_idx "
    "ON resource_state(removed, captured_sort DESC, updated_at DESC, resource_id ASC);"
    "CREATE INDEX IF NOT EXISTS resource_state_size_idx "
    "ON resource_state(size DESC, updated_at DESC, resource_id ASC);"
    "CREATE INDEX IF NOT EXISTS resource_state_received_idx "
    "ON resource_state(updated_at DESC, resource_id ASC);"
    // The local status: its sums by upload and status read from this index alone,
    // and the newest rows of one status (of one upload) found without a sort.
    "CREATE INDEX IF NOT EXISTS resource_state_upload_status_idx "
    "ON resource_state(upload_id, status, updated_at DESC, resource_id, size, received_bytes);"
    "CREATE INDEX IF NOT EXISTS resource_state_status_updated_idx "
    "ON resource_state(status, updated_at DESC, resource_id, received_bytes, size);"
    "CREATE INDEX IF NOT EXISTS cleanup_event_state_reported_idx "
    "ON cleanup_event_state(reported_at DESC, recorded_order ASC);";

// Both parts are pasted into an ALTER TABLE statement. SQLite refuses to add a NOT NULL column
// without a non-null default, which is why status has the default 'pending' here although the
// CREATE TABLE text gives it none.
struct AddedColumn {
  std::string_view name;
  std::string_view definition;
};

// Columns that older files lack, in the order they are added.
constexpr std::array<AddedColumn, 11> kAddedColumns{{
    {"status", "TEXT NOT NULL DEFAULT 'pending'"},
    {"received_bytes", "INTEGER NOT NULL DEFAULT 0"},
    {"size", "INTEGER NOT NULL DEFAULT 0"},
    {"upload_id", "TEXT NOT NULL DEFAULT ''"},
    {"device_id", "TEXT NOT NULL DEFAULT ''"},
    {"resource_kind", "TEXT NOT NULL DEFAULT 'other'"},
    {"captured_sort", "TEXT NOT NULL DEFAULT ''"},
    {"search_text", "TEXT NOT NULL DEFAULT ''"},
    {"device_name", "TEXT NOT NULL DEFAULT ''"},
    {"stored", "INTEGER NOT NULL DEFAULT 0 CHECK (stored IN (0, 1))"},
    {"removed", "INTEGER NOT NULL DEFAULT 0 CHECK (removed IN (0, 1))"},
}};

// The version that brought the derived resource columns.
constexpr std::int64_t kResourceQueryIndexVersion = 4;

constexpr std::string_view kSelectBasePayload = "SELECT payload FROM receiver_state WHERE id = 1";

// The prefix has to bring its own separator, such as a closing ": ", because the two texts are
// joined as they are. The bare std::unexpected converts to an expected of whatever value type the
// calling function returns.
std::unexpected<std::string> fail(std::string_view prefix, std::string_view cause) {
  return std::unexpected(std::string(prefix) + std::string(cause));
}

// The base payload text, or none without a base row. The error is SQLite's text.
std::expected<std::optional<std::string>, std::string> select_base_payload(
    SqliteConnection& connection) {
  auto select = connection.prepare(kSelectBasePayload);
  if (!select) return std::unexpected(std::move(select.error()));
  auto row = select->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // The step result has two layers: the outer one tells whether SQLite failed, the inner one
  // whether there is a row. A new database has no base row yet, which is a normal outcome and not
  // an error.
  if (!*row) return std::nullopt;
  auto payload = select->column_text(0);
  if (!payload) return std::unexpected(std::move(payload.error()));
  return std::optional<std::string>(std::move(*payload));
}

// Turns the parser's exception into an error value. Text that is valid JSON but not an object
// passes, so callers have to check the type themselves.
std::expected<nlohmann::json, std::string> parse_base_payload(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail("receiver index database contains a damaged base payload: ", e.what());
  }
}

// A single-value pragma read or write; the first column of its first row, if any.
std::expected<std::optional<std::string>, std::string> pragma_text(SqliteConnection& connection,
                                                                   std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  std::optional<std::string> value;
  // A column that cannot be read as text leaves the value empty and is not reported as an error.
  // The value is taken before the statement is run further, because SQLite keeps a column's text
  // valid only until the next step.
  if (auto text = statement->column_text(0)) value = std::move(*text);
  if (auto rest = statement->run(); !rest) return std::unexpected(std::move(rest.error()));
  return value;
}

// SQLite reports 0 for a database whose version was never set, so a newly created file looks like
// the oldest version and goes through the same upgrade path, with no rows to change.
std::expected<std::int64_t, std::string> read_user_version(SqliteConnection& connection) {
  auto statement = connection.prepare("PRAGMA user_version");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(std::string("no schema version row"));
  return statement->column_int64(0);
}

// A value of 1 stops SQLite from checkpointing the write-ahead log when the last connection
// closes, and 0 brings the normal behaviour back. The setting belongs to this connection and is
// not stored in the file.
std::expected<void, std::string> set_no_checkpoint_on_close(SqliteConnection& connection,
                                                            int value) {
  int rc = sqlite3_db_config(connection.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, value, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errstr(rc)));
  return {};
}

// Compares the table's real columns with kAddedColumns and adds what is absent, without looking at
// the schema version. On a table just made by kTableBatch nothing is missing and the loop changes
// nothing.
std::expected<void, std::string> add_missing_columns(SqliteConnection& connection) {
  auto existing = collect_table_column_names(connection);
  if (!existing) return fail("unable to inspect receiver resource schema: ", existing.error());
  for (const AddedColumn& column : kAddedColumns) {
    if (existing->contains(std::string(column.name))) continue;
    // Both parts are constants of this file, never outside input.
    std::string alter =
        fmt::format("ALTER TABLE resource_state ADD COLUMN {} {};", column.name, column.definition);
    // No transaction is opened around this loop, so columns added before a failure stay in place.
    // The next open finds them in the name set, skips them and goes on with the rest.
    if (auto added = connection.execute(alter); !added) {
      return fail("unable to upgrade receiver resource schema: ", added.error());
    }
  }
  return {};
}

std::expected<void, std::string> configure_and_upgrade(SqliteConnection& connection) {
  // Set before the first statement, so that the version read and everything after it wait up to
  // 5000 ms for another connection's lock and do not fail at once.
  if (int rc = sqlite3_busy_timeout(connection.get(), 5000); rc != SQLITE_OK) {
    return fail("unable to configure receiver index timeout: ", sqlite3_errstr(rc));
  }
  // Checkpointing is switched off before the version is known, because a refusal further down
  // drops the connection, and closing it would otherwise be able to change the file.
  if (auto set = set_no_checkpoint_on_close(connection, 1); !set) {
    return fail("unable to protect receiver index during schema check: ", set.error());
  }
  auto version = read_user_version(connection);
  if (!version) return fail("unable to read receiver index schema: ", version.error());
  if (*version > kReceiverIndexSchemaVersion || *version < 0) {
    // The connection closes with checkpointing still off, so a newer program's
    // write-ahead log is not folded into the file.
    return std::unexpected(
        fmt::format("receiver index schema {} is not supported by this Corvanta version", *version));
  }
  // The version is supported from here on, so closing may fold the log into the file again.
  // create_with_state in the index store depends on this when it renames the main file without its
  // log.
  if (auto set = set_no_checkpoint_on_close(connection, 0); !set) {
    return fail("unable to restore receiver index checkpointing: ", set.error());
  }
  auto mode = pragma_text(connection, "PRAGMA journal_mode = WAL");
  if (!mode) return fail("unable to enable receiver index WAL: ", mode.error());
  if (*mode != std::optional<std::string>("wal")) {
    return fail("unable to enable receiver index WAL: ",
                fmt::format("journal mode stayed {}", mode->value_or("unknown")));
  }
  // Unlike WAL mode, which the file remembers, the synchronous level lasts only as long as the
  // connection, so it has to be set on each open.
  if (auto sync = connection.execute("PRAGMA synchronous = FULL"); !sync) {
    return fail("unable to enable durable receiver index writes: ", sync.error());
  }
  if (auto tables = connection.execute(kTableBatch); !tables) {
    return fail("unable to initialize receiver index schema: ", tables.error());
  }
  // Must come before the two steps that write resource rows, since upgrade_resource_query_index
  // sets columns that an older table lacks until now.
  if (auto columns = add_missing_columns(connection); !columns) return columns;
  // Runs on each open whatever the version. It precedes the query-index upgrade so that resources
  // still held in the base payload are already rows when that upgrade reads the table.
  if (auto normalized = normalize_receiver_base_state(connection); !normalized) return normalized;
  if (*version != kReceiverIndexSchemaVersion) {
    // A file at version 3 has its rows recomputed and is then stamped 5, one at version 4 is only
    // stamped, and one at version 5 skips this whole block.
    if (*version < kResourceQueryIndexVersion) {
      if (auto upgraded = upgrade_resource_query_index(connection); !upgraded) return upgraded;
    }
    if (auto set = connection.execute(fmt::format("PRAGMA user_version = {}",
                                                  kReceiverIndexSchemaVersion));
        !set) {
      return fail("unable to initialize receiver index version: ", set.error());
    }
  }
  // Comes last because the indexes need all added columns. It runs on each open, so an index newly
  // added to the batch also reaches files already at the current version.
  if (auto indexes = connection.execute(kIndexBatch); !indexes) {
    return fail("unable to create receiver resource indexes: ", indexes.error());
  }
  return {};
}

std::expected<SqliteConnection, std::string> open_index_file(const std::filesystem::path& path,
                                                             bool create) {
  std::error_code ec;
  // An absolute name can never be read as a "file:" URI.
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail("unable to open receiver index database: ", ec.message());
  if (create && absolute.has_parent_path()) {
    // The index sits in the metadata folder of its backup root: that folder may be
    // made again, the root never.
    const std::filesystem::path folder = absolute.parent_path();
    // For a database at /a/b/c.db the folder is /a/b and the root handed over is /a, so the root
    // is taken to be the direct parent of the folder holding the file.
    if (auto made = platform::create_folders_below_root(folder.parent_path(), folder); !made) {
      return fail("unable to create receiver metadata folder: ", made.error().message);
    }
  }
  // Without SQLITE_OPEN_CREATE a missing file makes the open fail and nothing appears on disk.
  // SQLITE_OPEN_NOMUTEX drops SQLite's own locking of the connection, so two threads must not use
  // it at the same time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                    (create ? SQLITE_OPEN_CREATE : 0);
  auto connection = SqliteConnection::open(absolute, flags);
  if (!connection) return fail("unable to open receiver index database: ", connection.error());
  if (auto ready = configure_and_upgrade(*connection); !ready) {
    return std::unexpected(std::move(ready.error()));
  }
  return connection;
}

}  // namespace

std::expected<SqliteConnection, std::string> open_receiver_index(const std::filesystem::path& path) {
  return open_index_file(path, true);
}

std::expected<SqliteConnection, std::string> open_existing_receiver_index(
    const std::filesystem::path& path) {
  return open_index_file(path, false);
}

// Works in two phases: it first takes the payload apart in memory, where a damaged one is refused
// before anything is written, then stores the reduced base and the new rows together. After a
// successful run the next call finds nothing to move and returns early.
std::expected<void, std::string> normalize_receiver_base_state(SqliteConnection& connection) {
  auto text = select_base_payload(connection);
  if (!text) return fail("unable to inspect receiver base state: ", text.error());
  if (!*text) return {};
  auto payload = parse_base_payload(**text);
  if (!payload) return std::unexpected(std::move(payload.error()));
  if (!payload->is_object()) {
    return std::unexpected(std::string("receiver index database base payload is not an object"));
  }
  ResourceJsonMap resources;
  if (auto found = payload->find("resources"); found != payload->end()) {
    if (!found->is_object()) {
      return std::unexpected(
          std::string("receiver index database resources payload is not an object"));
    }
    // The map is moved out of the parsed payload to avoid copying every resource, so from here on
    // the entries are found in `resources` and no longer in the payload.
    resources = std::move(found->get_ref<nlohmann::json::object_t&>());
  }
  auto events = payload->find("cleanup_events");
  // An empty array does not count, because that is what stays in the base after its events were
  // moved. Counting it would make each open write to the database.
  const bool moves_events = events != payload->end() && events->is_array() && !events->empty();
  // The usual exit for a file already in the current form. A base with "resources": {} and no
  // events ends here without a write transaction.
  if (resources.empty() && !moves_events) return {};
  // The resource rows take their removed flags from the events, so both are
  // read from the payload as it was stored.
  const nlohmann::json stored = std::move(*payload);
  // Events are taken out of this copy, so `stored` still holds them when write_resource_rows works
  // out the removed flags.
  nlohmann::json base = stored;
  if (!resources.empty()) base.erase("resources");
  nlohmann::json moved_events = take_cleanup_events(base);
  std::string base_text;
  try {
    // Serialising can throw, for example on a string that is not valid UTF-8, so it is done before
    // the transaction starts.
    base_text = base.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail("unable to normalize receiver base state: ", e.what());
  }
  // The base update and both row writes share one transaction. Committed separately, an
  // interruption between them could drop resources from the base before their rows exist, or leave
  // events in both places to be appended twice.
  return run_write_transaction(
      connection,
      {"unable to start receiver resource migration: ",
       "unable to commit receiver resource migration: "},
      [&]() -> std::expected<void, std::string> {
        auto update =
            connection.prepare("UPDATE receiver_state SET payload = ?1, updated_at = ?2 WHERE id = 1");
        // `done` keeps the first failure and each later step is skipped once it is set, so
        // preparing, binding and running share one error message below.
        std::expected<void, std::string> done;
        if (!update) done = std::unexpected(std::move(update.error()));
        if (done) done = update->bind_text(1, base_text);
        if (done) done = update->bind_text(2, platform::format_utc_now());
        if (done) done = update->run();
        if (!done) return fail("unable to normalize receiver base state: ", done.error());
        if (auto written = write_resource_rows(connection, resources, stored); !written) return written;
        // Rows already there keep their place; the base's events follow in their stored order.
        if (auto appended = append_cleanup_event_rows(connection, moved_events); !appended) {
          return fail("unable to move receiver cleanup events: ", appended.error());
        }
        return {};
      });
}

// Rebuilds the derived columns from each row's own payload together with the base's uploads and
// the known cleanup events. It reads everything first and then updates in one transaction, so the
// whole resource table is held in memory for a while.
std::expected<void, std::string> upgrade_resource_query_index(SqliteConnection& connection) {
  auto text = select_base_payload(connection);
  if (!text) return fail("unable to read receiver state for query-index upgrade: ", text.error());
  if (!*text) return {};
  auto payload = parse_base_payload(**text);
  if (!payload) return std::unexpected(std::move(payload.error()));

  // Stands in as a null JSON value when the base has no usable uploads object, so the pointer can
  // be dereferenced in either case.
  static const nlohmann::json kNone;
  const nlohmann::json* uploads = &kNone;
  std::set<std::string> removed_ids;
  if (payload->is_object()) {
    // The pointer refers into `payload`, which therefore has to stay alive and unchanged until the
    // transaction below has finished.
    if (auto it = payload->find("uploads"); it != payload->end() && it->is_object()) uploads = &*it;
    if (auto it = payload->find("cleanup_events"); it != payload->end()) {
      removed_ids = collect_cleanup_resource_ids(*it);
    }
  }
  auto stored_events = read_cleanup_event_rows(connection);
  if (!stored_events) return std::unexpected(std::move(stored_events.error()));
  // The removed ids are the union of those named in the base payload and those named in the event
  // rows. An id found in both places counts once, as the set drops duplicates.
  removed_ids.merge(collect_cleanup_resource_ids(*stored_events));

  // Every row is read and the reading statement finished before the write transaction.
  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto select = connection.prepare("SELECT resource_id, payload FROM resource_state");
    if (!select) return fail("unable to prepare resource query-index upgrade: ", select.error());
    bool first = true;
    for (;;) {
      auto row = select->step();
      if (!row) {
        // A failure on the very first step is reported as a failed read, and one on any later step
        // as a failed decode.
        return fail(first ? "unable to read resources for query-index upgrade: "
                          : "unable to decode resource query-index upgrade: ",
                    row.error());
      }
      first = false;
      if (!*row) break;
      auto pair = read_resource_payload_row(*select);
      if (!pair) return fail("unable to decode resource query-index upgrade: ", pair.error());
      rows.push_back(std::move(*pair));
    }
  }

  return run_write_transaction(
      connection,
      {"unable to start resource query-index upgrade: ",
       "unable to commit resource query-index upgrade: "},
      [&]() -> std::expected<void, std::string> {
        // ?1 is the key in the WHERE clause and the new values start at ?2, so the numbers here
        // have to stay in step with the bind calls below.
        auto update = connection.prepare(
            "UPDATE resource_state SET upload_id = ?2, device_id = ?3, resource_kind = ?4, "
            "captured_sort = ?5, search_text = ?6, device_name = ?7, stored = ?8, removed = ?9, "
            "status = ?10, received_bytes = ?11, size = ?12, updated_at = ?13 "
            "WHERE resource_id = ?1");
        if (!update) return fail("unable to prepare resource query-index update: ", update.error());
        for (const auto& [resource_id, payload_text] : rows) {
          nlohmann::json resource;
          try {
            resource = nlohmann::json::parse(payload_text);
          } catch (const nlohmann::json::exception& e) {
            // One unreadable payload ends the whole upgrade. The error names the resource, and
            // since the version has not been stamped, the next open meets the same row again.
            return std::unexpected(fmt::format(
                "receiver resource {} is damaged during schema upgrade: {}", resource_id, e.what()));
          }
          ResourceIndexColumns columns = resource_index_columns_from_json(
              resource, *uploads, removed_ids.contains(resource_id));
          // Files from before the status columns hold their defaults there.
          auto figures = resource_row_figures_from_json(resource);
          if (!figures) return std::unexpected(std::move(figures.error()));
          // SQLite rejects new bindings on a statement that has been stepped and not reset, so the
          // reset has to come before the first bind of each round.
          update->reset();
          std::expected<void, std::string> done = update->bind_text(1, resource_id);
          if (done) done = update->bind_text(2, columns.upload_id);
          if (done) done = update->bind_text(3, columns.device_id);
          if (done) done = update->bind_text(4, columns.resource_kind);
          if (done) done = update->bind_text(5, columns.captured_sort);
          if (done) done = update->bind_text(6, columns.search_text);
          if (done) done = update->bind_text(7, columns.device_name);
          // The flags are written as exactly 1 or 0, the two values the CHECK constraints on
          // stored and removed accept.
          if (done) done = update->bind_int64(8, columns.stored ? 1 : 0);
          if (done) done = update->bind_int64(9, columns.removed ? 1 : 0);
          if (done) done = update->bind_text(10, figures->status);
          if (done) done = update->bind_int64(11, figures->received_bytes);
          if (done) done = update->bind_int64(12, figures->size);
          // This is the time derived from the resource's payload, not the time of the upgrade, so
          // rows keep their place in orderings by updated_at.
          if (done) done = update->bind_text(13, figures->updated_at);
          if (done) done = update->run();
          if (!done) return fail("unable to update resource query index: ", done.error());
        }
        return {};
      });
}

// SQLite returns no rows for a table that does not exist, so that case gives an empty set and not
// an error.
std::expected<std::set<std::string>, std::string> collect_table_column_names(
    SqliteConnection& connection) {
  auto pragma = connection.prepare("PRAGMA table_info(resource_state)");
  if (!pragma) return std::unexpected(std::move(pragma.error()));
  std::set<std::string> names;
  for (;;) {
    auto row = pragma->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return names;
    // In the result of table_info, column 0 is the position and column 1 the name.
    auto name = pragma->column_text(1);
    if (!name) return std::unexpected(std::move(name.error()));
    names.insert(std::move(*name));
  }
}

// The statement must be standing on a row, and its query must select the id first and the payload
// second, since the columns are read by position.
std::expected<std::pair<std::string, std::string>, std::string> read_resource_payload_row(
    const SqliteStatement& statement) {
  auto resource_id = statement.column_text(0);
  if (!resource_id) return std::unexpected(std::move(resource_id.error()));
  auto payload = statement.column_text(1);
  if (!payload) return std::unexpected(std::move(payload.error()));
  return std::pair{std::move(*resource_id), std::move(*payload)};
}

}  // namespace corvanta::native_receiver::state
