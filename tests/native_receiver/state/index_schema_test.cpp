/*
 * Checks what opening the index database does to the file: create the current schema, refuse an
 * unknown version, upgrade an older one, move resources and cleanup events out of the base payload
 * into rows, or change nothing. Most tests prepare a file, open it and read it back as text
 * through separate connections. Upgraded files are compared with one written by the ordinary
 * store, so both ways must derive the same columns. The fixed clock makes a rewritten row
 * recognisable by its timestamp.
 */
#include "native_receiver/state/index_schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/index_store.h"
#include "native_receiver/state/index_fixture.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::state {
namespace {

using corvanta::testing::read_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::exec_sql;
using testing::query_one;
using testing::query_rows;

// The columns are named because an upgraded table may hold them in another order than a fresh one,
// which would upset a comparison of `SELECT *`.
constexpr const char* kAllColumns =
    "SELECT resource_id, payload, status, received_bytes, size, updated_at, upload_id, device_id, "
    "resource_kind, captured_sort, search_text, device_name, stored, removed "
    "FROM resource_state ORDER BY resource_id";

// recorded_order is selected as well as sorted by, so a comparison covers the numbering of the
// events too.
constexpr const char* kEventColumns =
    "SELECT recorded_order, cleanup_event_id, device_id, reported_at, payload "
    "FROM cleanup_event_state ORDER BY recorded_order";

class IndexSchemaTest : public ::testing::Test {
 protected:
  std::filesystem::path db() const { return dir_.path() / ".corvanta" / "index.sqlite3"; }

  // Inserts texts through bound parameters into a table of the file at `file`.
  void insert(const std::filesystem::path& file, const std::string& sql,
              const std::vector<std::string>& values) {
    // Opened without SQLITE_OPEN_CREATE: the file must already exist, and a wrong path fails here
    // instead of making an empty database.
    auto connection = SqliteConnection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    ASSERT_OK(connection);
    auto statement = connection->prepare(sql);
    ASSERT_OK(statement);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // SQLite numbers its parameters from 1, so values[0] goes to ?1.
      ASSERT_OK(statement->bind_text(static_cast<int>(i + 1), values[i]));
    }
    ASSERT_OK(statement->run());
  }

  // A file at the current schema version with the base row `payload`.
  void make_current_index_with_base(const std::string& payload) {
    { ASSERT_OK(open_receiver_index(db())); }
    // The old timestamp is a marker: if an open rewrites this row, the time changes to that of the
    // fixed clock.
    insert(db(), "INSERT INTO receiver_state (id, payload, updated_at) VALUES (1, ?1, ?2)",
           {payload, "2000-01-01T00:00:00Z"});
  }

  // An older file: the columns that `version` had, rows whose derived columns are
  // stale, and at version 0 the resources still inside the base payload.
  void make_old_index(const std::filesystem::path& file, int version, const nlohmann::json& state) {
    std::filesystem::create_directories(file.parent_path());
    std::string columns = "resource_id TEXT PRIMARY KEY, payload TEXT NOT NULL, updated_at TEXT NOT NULL";
    // A version 0 table lacks even these columns, so the upgrade must add them before it can fill
    // them.
    if (version >= 1) columns += ", status TEXT NOT NULL, received_bytes INTEGER NOT NULL, size INTEGER NOT NULL";
    if (version >= 2) {
      columns += ", upload_id TEXT NOT NULL DEFAULT '', device_id TEXT NOT NULL DEFAULT '', "
                 "resource_kind TEXT NOT NULL DEFAULT 'other', captured_sort TEXT NOT NULL DEFAULT '', "
                 "search_text TEXT NOT NULL DEFAULT ''";
    }
    // None of these versions has device_name or removed, so the upgrade has to add both.
    if (version >= 3) columns += ", stored INTEGER NOT NULL DEFAULT 0";
    // There is no cleanup_event_state table here: at each of these versions the events still lie
    // in the base payload.
    exec_sql(file,
             "CREATE TABLE receiver_state (id INTEGER PRIMARY KEY CHECK (id = 1), payload TEXT NOT NULL, "
             "updated_at TEXT NOT NULL); CREATE TABLE resource_state (" + columns + ");"
             "PRAGMA user_version = " + std::to_string(version) + ";");
    nlohmann::json base = state;
    base.erase("resources");
    if (version == 0) base["resources"] = state["resources"];
    insert(file, "INSERT INTO receiver_state VALUES (1, ?1, '2000-01-01T00:00:00Z')", {base.dump()});
    // At version 0 resource_state stays empty, and the upgrade must create its rows from the base
    // payload.
    if (version == 0) return;
    for (const auto& [id, resource] : state["resources"].items()) {
      // insert() binds text, so the two byte counts are cast back to integers in SQL.
      insert(file,
             "INSERT INTO resource_state (resource_id, payload, updated_at, status, received_bytes, size) "
             "VALUES (?1, ?2, ?3, ?4, CAST(?5 AS INTEGER), CAST(?6 AS INTEGER))",
             {id, resource.dump(), resource["updated_at"].get<std::string>(),
              resource["status"].get<std::string>(), std::to_string(resource["received_bytes"].get<int>()),
              std::to_string(resource["size"].get<int>())});
      // If the upgrade kept the old values instead of deriving them again from the payload,
      // "stale" would survive and the comparison with a fresh store would fail. Version 1 has no
      // such columns to spoil.
      if (version >= 2) exec_sql(file, "UPDATE resource_state SET upload_id = 'stale', search_text = 'stale'");
    }
  }

  testing::FixedClockEnv clock_;
  platform::ScopedEnv scoped_{clock_};
  corvanta::testing::TempDir dir_;
};

TEST_F(IndexSchemaTest, FreshBackupRootGetsCurrentSchema) {
  ASSERT_OK(open_receiver_index(db()));

  EXPECT_EQ(query_one(db(), "PRAGMA user_version"), "5");
  EXPECT_EQ(query_one(db(), "PRAGMA journal_mode"), "wal");
  EXPECT_THAT(query_rows(db(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              ElementsAre("cleanup_event_state", "receiver_state", "resource_state"));
  // Indexes that SQLite makes itself for a key or UNIQUE constraint have no SQL text, so the
  // condition on `sql` leaves them out.
  EXPECT_EQ(query_one(db(), "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                            "'cleanup_event_state' AND sql IS NOT NULL"),
            "cleanup_event_state_reported_idx");
  // The pattern skips SQLite's own sqlite_autoindex names. Sorting by rowid lists the indexes as
  // they were created, so the order of creation is checked too. The upgrade test expects the same
  // 13.
  EXPECT_THAT(
      query_rows(db(), "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                       "'resource_state_%_idx' ORDER BY rowid"),
      ElementsAre("resource_state_status_idx", "resource_state_device_idx",
                  "resource_state_kind_idx", "resource_state_removed_idx",
                  "resource_state_date_idx", "resource_state_status_date_idx",
                  "resource_state_device_date_idx", "resource_state_kind_date_idx",
                  "resource_state_removed_date_idx", "resource_state_size_idx",
                  "resource_state_received_idx", "resource_state_upload_status_idx",
                  "resource_state_status_updated_idx"));
  // A STRICT table refuses a value of the wrong type, such as a blob in a TEXT column.
  EXPECT_EQ(query_one(db(), "SELECT strict FROM pragma_table_list WHERE name = 'resource_state'"), "1");
  EXPECT_EQ(query_one(db(), "SELECT strict FROM pragma_table_list WHERE name = 'cleanup_event_state'"), "1");
}

TEST_F(IndexSchemaTest, RefusesNewerAndNegativeVersionsLeavingFileAndLogUntouched) {
  for (int version : {7, -1}) {
    SCOPED_TRACE(version);
    std::filesystem::remove_all(db().parent_path());
    std::filesystem::create_directories(db().parent_path());
    {
      // A newer program's file whose latest changes still sit in its write-ahead log.
      auto writer = SqliteConnection::open(db(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      ASSERT_OK(writer);
      ASSERT_OK(writer->execute("PRAGMA journal_mode = WAL; CREATE TABLE future (x); "
                                "INSERT INTO future VALUES (1); PRAGMA user_version = " +
                                std::to_string(version)));
      // Closing the last connection would normally copy the log into the main file and delete it.
      // With this option the version stays in the log alone, so the open has to read through the
      // log to see that it must refuse.
      sqlite3_db_config(writer->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    std::string wal = db().string() + "-wal";
    std::string main_before = read_file(db());
    std::string wal_before = read_file(wal);
    // Guards the setup: with an empty log the comparison below would prove nothing.
    ASSERT_FALSE(wal_before.empty());

    EXPECT_THAT(open_receiver_index(db()),
                IsErrorWith("receiver index schema " + std::to_string(version) +
                            " is not supported by this Corvanta version"));
    // The refusing connection is also the last one to close, so it must not checkpoint: that would
    // change the main file and drop the log.
    EXPECT_EQ(read_file(db()), main_before);
    EXPECT_EQ(read_file(wal), wal_before);
  }
}

TEST_F(IndexSchemaTest, MovesResourcesOutOfBasePayload) {
  make_current_index_with_base(
      R"({"receiver_id":"r","resources":{"a":{"status":"verified","size":5},"b":{"status":"pending"}}})");

  ASSERT_OK(open_receiver_index(db()));

  // The moved resources are gone from the payload, and the time is that of the fixed clock instead
  // of 2000-01-01, because the row was rewritten.
  EXPECT_EQ(query_one(db(), "SELECT payload, updated_at FROM receiver_state"),
            R"({"receiver_id":"r"}|2024-06-01T12:00:00Z)");
  // Resource b has no size in its payload, so its column gets 0.
  EXPECT_THAT(query_rows(db(), "SELECT resource_id, status, size FROM resource_state ORDER BY 1"),
              ElementsAre("a|verified|5", "b|pending|0"));
}

// The previous schema kept the events inside the base payload: the open moves
// them into rows once, in their stored order and after any rows already there,
// whatever their shape, and leaves the base an empty array.
TEST_F(IndexSchemaTest, MovesCleanupEventsOutOfBasePayloadOnce) {
  make_current_index_with_base(
      R"({"cleanup_events":[{"cleanup_event_id":"cleanup-2","device_id":"phone-1","reported_at":"b",)"
      R"("resource_ids":["a"]},["cleanup-3","u","x","phone-2"],7],"receiver_id":"r",)"
      R"("resources":{"a":{"status":"verified"}}})");
  // This row takes recorded_order 1, so the moved events have to continue at 2.
  exec_sql(db(), "INSERT INTO cleanup_event_state (cleanup_event_id, device_id, reported_at, payload) "
                 "VALUES ('cleanup-1', 'phone-1', 'a', '{}')");

  ASSERT_OK(open_receiver_index(db()));

  // From the array event, the first element becomes the event id and the fourth the device id,
  // while reported_at stays empty. The bare 7 yields three empty columns, yet its payload is kept
  // so that no event is lost.
  EXPECT_THAT(query_rows(db(), kEventColumns),
              ElementsAre("1|cleanup-1|phone-1|a|{}",
                          R"(2|cleanup-2|phone-1|b|{"cleanup_event_id":"cleanup-2","device_id":"phone-1",)"
                          R"("reported_at":"b","resource_ids":["a"]})",
                          R"(3|cleanup-3|phone-2||["cleanup-3","u","x","phone-2"])", "4||||7"));
  EXPECT_EQ(query_one(db(), "SELECT payload FROM receiver_state"), R"({"cleanup_events":[],"receiver_id":"r"})");
  // Resource a counts as removed because cleanup-2 lists it, although its own payload says
  // "verified".
  EXPECT_EQ(query_one(db(), "SELECT removed FROM resource_state WHERE resource_id = 'a'"), "1");

  // The base now holds an empty array, so a second open finds nothing to move and the count stays
  // at 4 rather than growing.
  ASSERT_OK(open_receiver_index(db()));
  EXPECT_EQ(query_one(db(), "SELECT count(*) FROM cleanup_event_state"), "4");
}

TEST_F(IndexSchemaTest, BasePayloadChecksOnOpen) {
  struct Case {
    std::string payload;
    std::string error;  // empty: the open succeeds and writes nothing
  };
  // An empty resources object holds nothing to move, so the first case succeeds. The array, the
  // non-object base and the broken text must each fail with their own message.
  for (const Case& c : {
           Case{R"({"receiver_id":"r","resources":{}})", ""},
           Case{R"({"receiver_id":"r","resources":[]})",
                "receiver index database resources payload is not an object"},
           Case{R"([1])", "receiver index database base payload is not an object"},
           Case{"{not json", "receiver index database contains a damaged base payload: "},
       }) {
    SCOPED_TRACE(c.payload);
    std::filesystem::remove_all(db().parent_path());
    make_current_index_with_base(c.payload);
    auto opened = open_receiver_index(db());
    if (c.error.empty()) {
      EXPECT_OK(opened);
    } else {
      EXPECT_THAT(opened, IsErrorWith(StartsWith(c.error)));
    }
    // The unchanged payload and the time of 2000 show that the row was not rewritten, neither by
    // the successful open nor by the failing ones.
    EXPECT_EQ(query_one(db(), "SELECT payload, updated_at FROM receiver_state"),
              c.payload + "|2000-01-01T00:00:00Z");
  }
}

TEST_F(IndexSchemaTest, UpgradesFromEachOlderVersionMatchAFreshStore) {
  nlohmann::json state = testing::sample_state();
  std::filesystem::path fresh = dir_.path() / "fresh" / "index.sqlite3";
  ASSERT_OK(write_receiver_index(fresh, state.dump()));
  std::vector<std::string> expected = query_rows(fresh, kAllColumns);
  // Two empty results would also compare equal, so the reference must really hold the three sample
  // rows.
  ASSERT_EQ(expected.size(), 3u);

  for (int version = 0; version <= 3; ++version) {
    SCOPED_TRACE(version);
    std::filesystem::path old = dir_.path() / ("v" + std::to_string(version)) / "index.sqlite3";
    make_old_index(old, version, state);

    ASSERT_OK(open_receiver_index(old));

    EXPECT_EQ(query_one(old, "PRAGMA user_version"), "5");
    // Covers the stale columns, the added ones and, from version 0, the rows that did not exist
    // before.
    EXPECT_EQ(query_rows(old, kAllColumns), expected);
    EXPECT_EQ(query_rows(old, kEventColumns), query_rows(fresh, kEventColumns));
    EXPECT_EQ(query_one(old, "SELECT json_extract(payload, '$.cleanup_events') FROM receiver_state"), "[]");
    // `removed` depends on the cleanup event that names res-b, so the upgrade must take the events
    // into account along with the resource payloads.
    EXPECT_EQ(query_one(old, "SELECT removed FROM resource_state WHERE resource_id = 'res-b'"), "1");
    EXPECT_EQ(query_one(old, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name "
                             "LIKE 'resource_state_%_idx'"),
              "13");
  }
}

TEST_F(IndexSchemaTest, DamagedResourceDuringUpgradeKeepsOldVersion) {
  std::filesystem::path old = db();
  make_old_index(old, 3, testing::sample_state());
  exec_sql(old, "UPDATE resource_state SET payload = '{broken' WHERE resource_id = 'res-c'");

  EXPECT_THAT(open_receiver_index(old),
              IsErrorWith(StartsWith("receiver resource res-c is damaged during schema upgrade: ")));
  // The upgrade is all or nothing. res-c sorts last, so other rows may have been recomputed before
  // the damage is met; "stale" in res-a shows that no such change remains, and the old version
  // number lets a later open start again.
  EXPECT_EQ(query_one(old, "PRAGMA user_version"), "3");
  EXPECT_EQ(query_one(old, "SELECT upload_id FROM resource_state WHERE resource_id = 'res-a'"), "stale");
}

TEST_F(IndexSchemaTest, UpgradeWithoutBaseRowLeavesRowsAndSetsVersion) {
  std::filesystem::path old = db();
  make_old_index(old, 3, testing::sample_state());
  exec_sql(old, "DELETE FROM receiver_state");

  ASSERT_OK(open_receiver_index(old));

  EXPECT_EQ(query_one(old, "PRAGMA user_version"), "5");
  // Without a base row nothing is derived: upload_id keeps its old value, and the added columns
  // hold their defaults, an empty name and 0. The event naming res-b went with the base row.
  EXPECT_EQ(query_one(old, "SELECT upload_id, device_name, removed FROM resource_state "
                           "WHERE resource_id = 'res-b'"),
            "stale||0");
}

TEST_F(IndexSchemaTest, SecondOpenOfCurrentFileChangesNothing) {
  ASSERT_OK(write_receiver_index(db(), testing::sample_state().dump()));
  std::string before = read_file(db());
  // The clock moves on so that a needless rewrite would leave a different timestamp in the file.
  clock_.set_unix_seconds(1'800'000'000);

  ASSERT_OK(open_receiver_index(db()));

  EXPECT_EQ(read_file(db()), before);
}

// A backup-space path comes from settings; one that reads like a "file:" URI must
// still name a file, not choose SQLite's options.
TEST_F(IndexSchemaTest, PathThatLooksLikeUriNamesAFile) {
  std::filesystem::path previous = std::filesystem::current_path();
  // The path must be relative: with a folder in front it would no longer begin with "file:" and
  // would test nothing.
  std::filesystem::current_path(dir_.path());
  auto opened = open_receiver_index("file:space?vfs=none&mode=ro");
  // Restored before the assertion, so that a failure does not leave later tests in a temporary
  // folder.
  std::filesystem::current_path(previous);
  ASSERT_OK(opened);
  // The whole text, question mark included, is the file name. Read as a URI, it would have asked
  // for an unknown VFS and read-only mode.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "file:space?vfs=none&mode=ro"));
}

TEST_F(IndexSchemaTest, ReadResourcePayloadRowRefusesNonText) {
  auto connection = open_receiver_index(db());
  ASSERT_OK(connection);
  // The row comes from literals because the STRICT table would refuse to store a blob as payload.
  auto statement = connection->prepare("SELECT 'id', x'00'");
  ASSERT_OK(statement);
  ASSERT_OK(statement->step());
  EXPECT_THAT(read_resource_payload_row(*statement), IsErrorWith(HasSubstr("blob")));
}

}  // namespace
}  // namespace corvanta::native_receiver::state
