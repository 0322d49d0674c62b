/*
 * Exercises the read side of the receiver index: the combined JSON text, the typed form of an
 * older JSON file, the status snapshot with its fold and groups, and the count of active
 * transfers. A test fills a space below a temporary folder, either as a database through the store
 * or raw SQL, or as an older JSON file, and then reads it back. Rows that the store would not
 * produce, such as damaged payloads, are put in by raw SQL. The clock is fixed, so the age of a
 * transfer is exact to the second.
 */
#include "native_receiver/state/index_reads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/index_fixture.h"
#include "native_receiver/state/index_schema.h"
#include "native_receiver/state/index_store.h"
#include "native_receiver/state/space_status.h"
#include "platform/utc_time.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::state {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::StartsWith;
using corvanta::testing::write_file;
using nlohmann::json;
using testing::exec_sql;

// Expected from both the text reader and the status snapshot: a database without a base row must
// be an error, not an empty space.
constexpr const char* kNoCommittedState =
    "receiver index database has no committed state; refusing to treat it as empty";

class IndexReadsTest : public ::testing::Test {
 protected:
  // The fixture does not create this folder; the helpers below do.
  // SpaceWithoutStoredStateShowsNothing relies on its absence.
  std::filesystem::path root() const { return dir_.path() / "space"; }
  std::filesystem::path db() const { return index_database_path(root()); }
  std::filesystem::path legacy() const { return root() / "corvanta_native_index.json"; }

  void store(const json& state) {
    std::filesystem::create_directories(root());
    ASSERT_OK(write_receiver_index(db(), state.dump()));
  }
  void write_legacy(std::string_view text) {
    std::filesystem::create_directories(root());
    write_file(legacy(), text);
  }
  // The resource ids that a status fold sees.
  std::vector<std::string> folded(SpaceIndexSnapshot& snapshot) {
    // Ids come in the order of the fold, with "?" for a resource that has no id. A failed fold is
    // reported by EXPECT_OK, and the ids gathered so far are still returned.
    std::vector<std::string> ids;
    EXPECT_OK(summarize_space_resources(snapshot, [&](const json& resource) {
      ids.push_back(resource.value("resource_id", "?"));
    }));
    return ids;
  }

  // Must be declared before `scoped_`, which refers to it: members are destroyed in reverse order,
  // so the clock outlives its use.
  testing::FixedClockEnv clock_;
  platform::ScopedEnv scoped_{clock_};
  corvanta::testing::TempDir dir_;
};

TEST_F(IndexReadsTest, CombinedTextMergesRowsIntoTheBasePayload) {
  store(json::parse(R"({"receiver_id":"r"})"));
  // The stored text had no "resources", yet the combined text always gets the member, here as an
  // empty object.
  EXPECT_THAT(load_receiver_index_snapshot(db()),
              IsOkAndHolds(Optional(std::string(R"({"receiver_id":"r","resources":{}})"))));

  // A payload may be any JSON value, not just an object. The rows go in as n, k and come out as k,
  // n, so the text is ordered by id and not by insertion.
  exec_sql(db(), "INSERT INTO resource_state (resource_id, payload, status, received_bytes, size, "
                 "updated_at) VALUES ('n', 'null', '', 0, 0, ''), ('k', '42', '', 0, 0, '')");
  EXPECT_THAT(load_receiver_index_snapshot(db()),
              IsOkAndHolds(Optional(std::string(R"({"receiver_id":"r","resources":{"k":42,"n":null}})"))));
}

TEST_F(IndexReadsTest, CommittedStateRules) {
  std::filesystem::create_directories(root());
  // This load also leaves the database and its tables behind. The two checks that follow need the
  // file to exist, and the raw INSERT needs the table.
  EXPECT_THAT(load_receiver_index_snapshot(db()), IsOkAndHolds(std::nullopt));  // created empty
  EXPECT_THAT(read_backup_space_receiver_index(root()), IsErrorWith(kNoCommittedState));
  EXPECT_THAT(open_receiver_status_snapshot(root()), IsErrorWith(kNoCommittedState));

  // With no rows at all the load reported "no state"; a single resource row without a base row
  // turns that into an error, because part of a state has evidently been lost.
  exec_sql(db(), "INSERT INTO resource_state (resource_id, payload, status, received_bytes, size, "
                 "updated_at) VALUES ('orphan', '{}', '', 0, 0, '')");
  EXPECT_THAT(load_receiver_index_snapshot(db()),
              IsErrorWith("receiver index database has resources without a committed receiver state"));
}

TEST_F(IndexReadsTest, DamagedRowsEndTheRead) {
  store(json::parse(R"({"receiver_id":"r"})"));
  // CAST gives the bytes the type TEXT without changing them, so the STRICT column accepts them.
  // The byte FF never occurs in valid UTF-8, so the reader has to check the encoding itself.
  exec_sql(db(), "INSERT INTO resource_state (resource_id, payload, status, received_bytes, size, "
                 "updated_at) VALUES ('bad', CAST(x'7BFF7D' AS TEXT), '', 0, 0, '')");
  EXPECT_THAT(load_receiver_index_snapshot(db()),
              IsErrorWith("unable to read receiver resource bad: stream did not contain valid UTF-8"));

  // This payload is valid UTF-8 but not JSON, so the read gets past the encoding check and fails
  // in the parser with another message.
  exec_sql(db(), "UPDATE resource_state SET payload = '{no' WHERE resource_id = 'bad'");
  EXPECT_THAT(load_receiver_index_snapshot(db()),
              IsErrorWith(StartsWith("receiver resource delta bad is damaged: ")));
  // Opening the snapshot does not parse the resource payloads; the damage shows up later, when the
  // fold reaches the row.
  auto snapshot = open_receiver_status_snapshot(root());
  ASSERT_OK(snapshot);
  EXPECT_THAT(summarize_space_resources(*snapshot, [](const json&) {}),
              IsErrorWith(StartsWith("receiver resource bad is damaged: ")));
}

TEST_F(IndexReadsTest, BlobPayloadOfAnOlderNonStrictTable) {
  std::filesystem::create_directories(db().parent_path());
  // Without STRICT, a TEXT column keeps a blob as a blob, which a current table would refuse.
  // Version 4 is older than the current 5 and the base row is valid, so the blob row is what stops
  // the read.
  exec_sql(db(),
           "CREATE TABLE receiver_state (id INTEGER PRIMARY KEY, payload TEXT, updated_at TEXT);"
           "CREATE TABLE resource_state (resource_id TEXT PRIMARY KEY, payload TEXT, status TEXT, "
           "received_bytes INTEGER, size INTEGER, updated_at TEXT, upload_id TEXT, device_id TEXT, "
           "resource_kind TEXT, captured_sort TEXT, search_text TEXT, device_name TEXT, "
           "stored INTEGER, removed INTEGER);"
           "INSERT INTO receiver_state VALUES (1, '{}', '');"
           "INSERT INTO resource_state (resource_id, payload) VALUES ('blob', x'7B7D');"
           "PRAGMA user_version = 4;");
  EXPECT_THAT(load_receiver_index_snapshot(db()),
              IsErrorWith(StartsWith("unable to read receiver resource blob: ")));
}

TEST_F(IndexReadsTest, OlderJsonIndexFiles) {
  EXPECT_THAT(read_backup_space_receiver_index(root()), IsOkAndHolds(std::nullopt));

  // This reader asks just for well-formed JSON, so a bare number comes back as its text. The typed
  // reader in the next test rejects the same content.
  write_legacy("42");
  EXPECT_THAT(read_backup_space_receiver_index(root()), IsOkAndHolds(Optional(std::string("42"))));

  // The bad byte sits inside a string of otherwise well-formed JSON, and the error names the
  // encoding rather than damage.
  write_legacy("{\"a\":\"\xFF\"}");
  EXPECT_THAT(read_backup_space_receiver_index(root()),
              IsErrorWith("unable to read receiver index at " + legacy().string() +
                          ": stream did not contain valid UTF-8"));

  write_legacy("{");
  EXPECT_THAT(read_backup_space_receiver_index(root()),
              IsErrorWith(StartsWith("receiver index at " + legacy().string() +
                                     " is damaged and was not replaced: ")));

  // The file inside the metadata folder wins over the one in the root.
  std::filesystem::create_directories(metadata_dir(root()));
  // The root file still holds the damaged "{" from above, so this success also shows that the
  // losing file cannot spoil the read.
  write_file(metadata_dir(root()) / "receiver-index.json", "[1]");
  EXPECT_THAT(read_backup_space_receiver_index(root()), IsOkAndHolds(Optional(std::string("[1]"))));
}

TEST_F(IndexReadsTest, OlderJsonIndexFileAsTypedState) {
  write_legacy(R"({"receiver_id":"receiver-7","token_hashes":{"h":"phone"}})");
  auto read = read_receiver_index_file(legacy());
  ASSERT_OK(read);
  // The original text is kept beside the typed state.
  EXPECT_EQ(read->text, R"({"receiver_id":"receiver-7","token_hashes":{"h":"phone"}})");
  EXPECT_EQ(read->state.receiver_id, "receiver-7");
  EXPECT_EQ(read->state.token_hashes.at("h"), "phone");

  // Well-formed JSON of the wrong shape is as damaged as broken JSON.
  for (std::string text : {"42", R"({"receiver_id":1})", R"({"devices":{},"devices":{}})"}) {
    write_legacy(text);
    EXPECT_THAT(read_receiver_index_file(legacy()),
                IsErrorWith(StartsWith("receiver index at " + legacy().string() +
                                       " is damaged and was not replaced: ")))
        << text;
  }
  // Here the caller names one file, so its absence is an error; read_backup_space_receiver_index
  // returns nullopt for a space that has none.
  EXPECT_THAT(read_receiver_index_file(root() / "missing.json"),
              IsErrorWith(StartsWith("unable to read receiver index at " +
                                     (root() / "missing.json").string() + ": ")));
  // The path serves the message alone: no file exists at db() in this test.
  EXPECT_THAT(parse_receiver_index_json("{", db()),
              IsErrorWith(StartsWith("receiver index at " + db().string() + " is damaged")));
}

TEST_F(IndexReadsTest, SpaceWithoutStoredStateShowsNothing) {
  auto snapshot = open_receiver_status_snapshot(root());
  ASSERT_OK(snapshot);
  EXPECT_TRUE(snapshot->state.is_null());
  EXPECT_FALSE(snapshot->connection.has_value());
  EXPECT_THAT(folded(*snapshot), IsEmpty());
  EXPECT_THAT(read_resource_groups(*snapshot), IsOkAndHolds(IsEmpty()));
  EXPECT_EQ(count_active_uploads_in_spaces({root().string()}), 0u);
  // Looking at a space must not create it. load_receiver_index_snapshot does create the database,
  // so it would be the wrong call for a display.
  EXPECT_FALSE(std::filesystem::exists(root()));
}

TEST_F(IndexReadsTest, StatusSnapshotFromLegacyFileFoldsItsResources) {
  write_legacy(testing::sample_state().dump());
  auto snapshot = open_receiver_status_snapshot(root());
  ASSERT_OK(snapshot);
  // Without a database there is no connection to hold, and the fold takes the resources from the
  // JSON state instead.
  EXPECT_FALSE(snapshot->connection.has_value());
  EXPECT_THAT(folded(*snapshot), ElementsAre("res-a", "res-b", "res-c"));
}

TEST_F(IndexReadsTest, StatusSnapshotReadsOneCommittedState) {
  store(testing::sample_state());
  auto snapshot = open_receiver_status_snapshot(root());
  ASSERT_OK(snapshot);
  // The open connection is what keeps the old view alive. In write-ahead-log mode a writer can
  // commit while a reader stays on its earlier state, so the store below succeeds and the three
  // old rows remain readable here.
  ASSERT_TRUE(snapshot->connection.has_value());
  EXPECT_EQ(snapshot->state["receiver_id"], "receiver-1");

  // A receiver commits a new state while the desktop reads.
  ASSERT_OK(write_receiver_index(db(), R"({"receiver_id":"receiver-1","resources":{}})"));

  EXPECT_THAT(folded(*snapshot), ElementsAre("res-a", "res-b", "res-c"));
  auto groups = read_resource_groups(*snapshot);
  ASSERT_OK(groups);
  std::uint64_t counted = 0;
  std::string latest;
  for (ResourceGroupRow& group : *groups) {
    counted += group.resource_count;
    // res-c belongs to up-9 and is the newest of all, dated 2024-05-03. Skipping its group leaves
    // res-a and res-b, so the expected latest time is that of res-b, 2024-05-02.
    if (group.upload_id != "up-1") continue;
    ASSERT_OK(complete_resource_group(*snapshot, group));
    // Taking the maximum avoids assuming a single group per upload. Comparing as text works
    // because the timestamps are UTC with fixed width.
    latest = std::max(latest, group.latest_updated_at);
  }
  EXPECT_EQ(counted, 3u);
  EXPECT_EQ(latest, "2024-05-02T10:00:00Z");
}

// One resource, seen both from an index database and from an older JSON index.
struct ActiveCase {
  std::string status;
  int received_bytes;
  int size;
  long long updated_seconds_ago;
  // The two rules differ for "verifying": the database counts it and the older JSON form does not.
  std::uint64_t from_database;
  std::uint64_t from_json;
};

TEST_F(IndexReadsTest, ActiveTransferCountByBothRules) {
  // Must equal the start value of FixedClockEnv, from which ages are measured. An upload of 3 of 9
  // bytes counts at 300 seconds and no longer at 301; with 9 of 9 bytes it does not count even
  // when recent, while "committing" does.
  const long long now = 1'717'243'200;
  for (const ActiveCase& c : {
           ActiveCase{"verifying", 9, 9, 10, 1, 0},
           ActiveCase{"uploading", 3, 9, 300, 1, 1},
           ActiveCase{"uploading", 3, 9, 301, 0, 0},
           ActiveCase{"uploading", 9, 9, 10, 0, 0},
           ActiveCase{"committing", 9, 9, 0, 1, 1},
           ActiveCase{"committing", 9, 9, -50, 1, 1},  // in the future
           ActiveCase{"verified", 3, 9, 0, 0, 0},
       }) {
    SCOPED_TRACE(c.status + " " + std::to_string(c.updated_seconds_ago));
    json state = json::parse(R"({"receiver_id":"r"})");
    state["resources"]["x"] = {{"resource_id", "x"},
                               {"status", c.status},
                               {"received_bytes", c.received_bytes},
                               {"size", c.size},
                               {"updated_at", platform::format_utc_timestamp(static_cast<std::uint64_t>(
                                                  now - c.updated_seconds_ago))}};
    // The space is emptied before each form is written, so that a count comes from that form
    // alone.
    std::filesystem::remove_all(root());
    store(state);
    // The blank after the path here, and before it below, must be ignored: the space still has to
    // be found.
    EXPECT_EQ(count_active_uploads_in_spaces({root().string() + " "}), c.from_database);
    std::filesystem::remove_all(root());
    write_legacy(state.dump());
    EXPECT_EQ(count_active_uploads_in_spaces({" " + root().string()}), c.from_json);
  }
}

TEST_F(IndexReadsTest, ActiveCountNearTheEpochAndOverSeveralSpaces) {
  // A window of 300 seconds before 200 would begin at -100, before the epoch. The resource,
  // stamped 0, is 200 seconds old and must count.
  clock_.set_unix_seconds(200);
  json state = json::parse(R"({"receiver_id":"r","resources":{"x":{"status":"uploading",
      "received_bytes":1,"size":2,"updated_at":"1970-01-01T00:00:00Z"}}})");
  store(state);
  std::filesystem::path other = dir_.path() / "other";
  std::filesystem::create_directories(other);
  write_file(other / "corvanta_native_index.json", state.dump());

  // The start time is inclusive: the resource was updated exactly then.
  EXPECT_THAT(count_active_resources_since(root(), "1970-01-01T00:00:00Z"),
              IsOkAndHolds(Optional(1u)));
  // One from the database, one from the JSON file of the other space, and none from the missing
  // path, which must not spoil the sum.
  EXPECT_EQ(count_active_uploads_in_spaces({root().string(), other.string(), "/nonexistent"}), 2u);
}

}  // namespace
}  // namespace corvanta::native_receiver::state
