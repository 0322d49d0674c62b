/*
 * Checks how the receiver index is written: a whole state, the base row alone, and the first write
 * that creates the database. A new database is built under a name containing ".creating-" and
 * moved to the index path once committed, so a failed or interrupted first write must leave
 * nothing at that path. To reach those moments, some tests install an environment whose rename or
 * sync fails, kills the process or lets another writer in first. Results are read back through raw
 * SQL and the index readers.
 */
#include "native_receiver/state/index_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/index_fixture.h"
#include "native_receiver/state/index_reads.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::state {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using nlohmann::json;
using testing::query_one;
using testing::query_rows;

class IndexStoreTest : public ::testing::Test {
 protected:
  // Creates just the space folder; the metadata folder below it is left to the code under test,
  // and RejectedTextsOpenNothing checks that it stays absent.
  void SetUp() override { std::filesystem::create_directories(root()); }
  std::filesystem::path root() const { return dir_.path() / "space"; }
  std::filesystem::path db() const { return index_database_path(root()); }

  // The whole committed state: base row, every resource row and every event row.
  std::vector<std::string> committed() const {
    // Timestamps are included, so even a rewrite with the same payload shows up in a comparison.
    auto rows = query_rows(db(), "SELECT payload, updated_at FROM receiver_state");
    for (auto& row : query_rows(db(), "SELECT * FROM resource_state ORDER BY resource_id")) {
      rows.push_back(row);
    }
    for (auto& row : query_rows(db(), "SELECT * FROM cleanup_event_state ORDER BY recorded_order")) {
      rows.push_back(row);
    }
    return rows;
  }

  // Names in the metadata folder other than the index and its companions.
  std::vector<std::string> stray_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code, a missing folder gives an empty range instead of an exception, so the
    // result is then an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(metadata_dir(root()), ec)) {
      std::string name = entry.path().filename().string();
      // The index and companions such as "-wal" share the prefix and are skipped. An unfinished
      // database may carry the same prefix, so ".creating-" is looked for separately.
      if (!name.starts_with("index.sqlite3") || name.find(".creating-") != std::string::npos) {
        names.push_back(name);
      }
    }
    return names;
  }

  // The size is one more than the largest signed 64-bit integer, 9223372036854775807, so it parses
  // as JSON but does not fit an SQLite INTEGER. The id sorts after the three sample resources, so
  // good rows may be written before the failure.
  static std::string state_with_oversized_resource() {
    json state = testing::sample_state();
    state["resources"]["res-z"] = json::parse(R"({"size": 9223372036854775808})");
    return state.dump();
  }

  testing::FixedClockEnv clock_;
  platform::ScopedEnv scoped_{clock_};
  corvanta::testing::TempDir dir_;
};

TEST_F(IndexStoreTest, RejectedTextsOpenNothing) {
  EXPECT_THAT(write_receiver_index(db(), "[]"), IsErrorWith("receiver index payload must be an object"));
  EXPECT_THAT(write_receiver_index(db(), R"({"resources":[]})"),
              IsErrorWith("receiver index resources payload must be an object"));
  EXPECT_THAT(write_receiver_index(db(), "{"),
              IsErrorWith(StartsWith("unable to parse receiver index for storage: ")));
  // The text is checked before anything is touched on disk: not even the metadata folder has been
  // made.
  EXPECT_FALSE(std::filesystem::exists(metadata_dir(root())));
}

TEST_F(IndexStoreTest, FullStoreReplacesEveryRow) {
  ASSERT_OK(write_receiver_index(db(), testing::sample_state().dump()));
  EXPECT_EQ(query_one(db(), "SELECT updated_at FROM receiver_state"), "2024-06-01T12:00:00Z");
  // res-b is marked removed because ev-1 names it, and still counts as stored. res-c is uploading
  // and has no final path, so it is neither. The event's "res-none" matches no resource and
  // creates no row.
  EXPECT_THAT(query_rows(db(), "SELECT resource_id, removed, stored FROM resource_state ORDER BY 1"),
              ElementsAre("res-a|0|1", "res-b|1|1", "res-c|0|0"));
  EXPECT_THAT(query_rows(db(), "SELECT payload FROM cleanup_event_state"),
              ElementsAre(R"({"event_id":"ev-1","resource_ids":["res-b","res-none"]})"));
  EXPECT_EQ(query_one(db(), "SELECT json_extract(payload, '$.cleanup_events') FROM receiver_state"), "[]");

  // Sixty seconds after the first store, hence 12:01:00 in the row below.
  clock_.set_unix_seconds(1'717'243'260);
  ASSERT_OK(write_receiver_index(db(), R"({"receiver_id":"receiver-1","devices":{}})"));

  // A full store adds an empty "resources" object to the base row when the text has none, but no
  // "cleanup_events". The keys come out sorted because nlohmann objects are.
  EXPECT_EQ(query_one(db(), "SELECT payload, updated_at FROM receiver_state"),
            R"({"devices":{},"receiver_id":"receiver-1","resources":{}}|2024-06-01T12:01:00Z)");
  EXPECT_THAT(query_rows(db(), "SELECT resource_id FROM resource_state"), IsEmpty());
  EXPECT_THAT(query_rows(db(), "SELECT payload FROM cleanup_event_state"), IsEmpty());
}

// Writers of the base row alone hand over the whole persisted view, events
// included: those stay in their rows, once, and out of the base row.
TEST_F(IndexStoreTest, BaseStateWriteLeavesTheEventRowsAlone) {
  json state = testing::sample_state();
  ASSERT_OK(write_receiver_index(db(), state.dump()));
  state.erase("resources");
  state["receiver_id"] = "other";
  // `state` still carries its cleanup event. Storing that in the base row would make the next open
  // move it into a second event row.
  ASSERT_OK(write_receiver_base_state_at(db(), state.dump()));

  EXPECT_EQ(query_one(db(), "SELECT json_extract(payload, '$.receiver_id') || "
                            "json_extract(payload, '$.cleanup_events') FROM receiver_state"),
            "other[]");
  EXPECT_EQ(query_one(db(), "SELECT count(*) FROM cleanup_event_state"), "1");
  // The reader puts the events back from their rows, once, so the text equals the sample apart
  // from the new receiver_id.
  EXPECT_THAT(load_receiver_index_snapshot(db()),
              IsOkAndHolds(std::optional(
                  [&] {
                    json combined = testing::sample_state();
                    combined["receiver_id"] = "other";
                    return combined.dump();
                  }())));
}

TEST_F(IndexStoreTest, FailedFullStoreKeepsThePreviousState) {
  ASSERT_OK(write_receiver_index(db(), testing::sample_state().dump()));
  std::vector<std::string> before = committed();
  // With a later clock, a base row that slipped through before the failure would differ in
  // updated_at.
  clock_.set_unix_seconds(1'800'000'000);

  EXPECT_THAT(write_receiver_index(db(), state_with_oversized_resource()),
              IsErrorWith("receiver resource size exceeds SQLite INTEGER range"));

  EXPECT_EQ(committed(), before);
}

TEST_F(IndexStoreTest, StoredValueRoundTripsThroughTheCombinedText) {
  json state = testing::sample_state();
  ASSERT_OK(write_receiver_index_value(db(), state));
  // Payloads are kept as given: the leading blank in " IMG_0001.HEIC" and the blank sha256 of
  // res-b must both survive, though searchable columns are derived from the resources.
  EXPECT_THAT(load_receiver_index_snapshot(db()), IsOkAndHolds(std::optional(state.dump())));
}

TEST_F(IndexStoreTest, BaseStateWriteCommitsByItself) {
  ASSERT_OK(write_receiver_index(db(), testing::sample_state().dump()));
  {
    // A bare connection with no transaction begun by the caller: the write has to commit on its
    // own to be visible to the connection that reads below.
    auto connection = SqliteConnection::open(db(), SQLITE_OPEN_READWRITE);
    ASSERT_OK(connection);
    ASSERT_OK(write_receiver_base_state(*connection, R"({"receiver_id":"other"})"));
  }
  // The text is stored as handed over; this call adds no "resources" member, unlike a full store.
  // The resource rows are left alone.
  EXPECT_EQ(query_one(db(), "SELECT payload FROM receiver_state"), R"({"receiver_id":"other"})");
  EXPECT_EQ(query_one(db(), "SELECT count(*) FROM resource_state"), "3");
}

// The index path must never hold a database without a committed state: the
// start-up load refuses such a file for good.
TEST_F(IndexStoreTest, FailedFirstStoreLeavesNoDatabaseBehind) {
  EXPECT_THAT(write_receiver_index(db(), state_with_oversized_resource()),
              IsErrorWith("receiver resource size exceeds SQLite INTEGER range"));

  EXPECT_FALSE(is_index_file_present(db()));
  EXPECT_THAT(stray_files(), IsEmpty());
  // The failure must not block the space: a good state can be stored right afterwards.
  ASSERT_OK(write_receiver_index(db(), testing::sample_state().dump()));
  EXPECT_EQ(query_one(db(), "SELECT count(*) FROM resource_state"), "3");
}

// Makes the step that moves a finished database into place fail with EIO; everything else works as
// usual on the fixed clock.
class FailingRenameEnv : public testing::FixedClockEnv {
 public:
  std::expected<void, platform::IoError> rename_noreplace(const std::filesystem::path&,
                                                          const std::filesystem::path&) override {
    return std::unexpected(platform::io_error_from_errno(EIO));
  }
};

TEST_F(IndexStoreTest, FailedRenameOfNewDatabaseLeavesNothing) {
  FailingRenameEnv env;
  // Replaces the fixture's environment for this scope. It is declared after `env`, so it is undone
  // before `env` is destroyed.
  platform::ScopedEnv scoped(env);
  EXPECT_THAT(write_receiver_index(db(), testing::sample_state().dump()),
              IsErrorWith(StartsWith("unable to create receiver index database: ")));
  EXPECT_FALSE(is_index_file_present(db()));
  EXPECT_THAT(stray_files(), IsEmpty());
}

// The process dies after the new database has committed but before it is in
// place; the next store cleans up and succeeds.
// Dies at the first sync of a file (the new folders' syncs come before it).
class DyingSyncEnv : public testing::FixedClockEnv {
 public:
  std::expected<void, platform::IoError> sync(int fd) override {
    struct stat info {};
    // Folders get the real sync. Anything else, or a descriptor that fstat cannot read, ends the
    // process through _exit, which runs no destructors, so the unfinished database stays on disk
    // as after a crash.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) return FixedClockEnv::sync(fd);
    ::_exit(3);
  }
};

TEST_F(IndexStoreTest, CrashDuringFirstStoreDoesNotLockTheSpaceOut) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must share this test's folder
  // The state is stored in a child process. Exit code 3 shows that it died in the sync above and
  // not for some other reason.
  EXPECT_EXIT(
      {
        DyingSyncEnv env;
        platform::ScopedEnv scoped(env);
        (void)write_receiver_index(db(), testing::sample_state().dump());
      },
      ::testing::ExitedWithCode(3), "");

  EXPECT_FALSE(is_index_file_present(db()));
  // Guards the test: without leftovers from the child, the later check for cleaning up would prove
  // nothing.
  EXPECT_THAT(stray_files(), ::testing::Not(IsEmpty()));
  // The unfinished database must not pass for an index: the space reads as having no state, not as
  // damaged.
  EXPECT_THAT(read_backup_space_receiver_index(root()), IsOkAndHolds(std::nullopt));

  ASSERT_OK(write_receiver_index(db(), testing::sample_state().dump()));
  EXPECT_THAT(stray_files(), IsEmpty());
  EXPECT_EQ(query_one(db(), "SELECT count(*) FROM resource_state"), "3");
}

// Another writer creates the database while ours is being built: ours replaces
// that state through the ordinary full store instead of overwriting the file.
class RacingCreatorEnv : public testing::FixedClockEnv {
 public:
  std::expected<void, platform::IoError> rename_noreplace(const std::filesystem::path& from,
                                                          const std::filesystem::path& to) override {
    if (!raced_) {
      // Set before the nested store, which creates the database itself and so comes through this
      // same method. Set afterwards, the calls would recurse without end.
      raced_ = true;
      EXPECT_OK(write_receiver_index(to, R"({"receiver_id":"first"})"));
    }
    // The target now exists, so the outer rename is refused instead of replacing the file, and the
    // caller has to fall back.
    return platform::posix_env().rename_noreplace(from, to);
  }

 private:
  bool raced_ = false;
};

TEST_F(IndexStoreTest, ConcurrentCreationFallsBackToOrdinaryStore) {
  RacingCreatorEnv env;
  platform::ScopedEnv scoped(env);
  ASSERT_OK(write_receiver_index(db(), testing::sample_state().dump()));
  // "cleanup_events" comes from the sample; the racing writer's state has no such member, so this
  // text shows that ours was stored last.
  EXPECT_THAT(query_one(db(), "SELECT payload FROM receiver_state"),
              StartsWith(R"({"cleanup_events")"));
  EXPECT_EQ(query_one(db(), "SELECT count(*) FROM resource_state"), "3");
  // The database built for the lost race must be deleted as well.
  EXPECT_THAT(stray_files(), IsEmpty());
}

// A first write of the base row alone (the Desktop session at a fresh start) must
// not leave tables without a committed state either.
TEST_F(IndexStoreTest, FirstBaseStateWriteCreatesTheDatabaseWithItsRow) {
  {
    FailingRenameEnv env;
    platform::ScopedEnv scoped(env);
    EXPECT_THAT(write_receiver_base_state_at(db(), R"({"receiver_id":"r1","resources":{}})"),
                IsErrorWith(StartsWith("unable to create receiver index database: ")));
    EXPECT_FALSE(is_index_file_present(db()));
    EXPECT_THAT(stray_files(), IsEmpty());
  }
  // The failed attempt left nothing behind, so this call creates the database again from the
  // start.
  ASSERT_OK(write_receiver_base_state_at(db(), R"({"receiver_id":"r1","resources":{}})"));
  EXPECT_EQ(query_one(db(), "SELECT payload FROM receiver_state"), R"({"receiver_id":"r1","resources":{}})");
  // Now the file exists, so this takes the ordinary way of updating the base row, and the text is
  // again stored as given.
  ASSERT_OK(write_receiver_base_state_at(db(), R"({"receiver_id":"r2","resources":{}})"));
  EXPECT_EQ(query_one(db(), "SELECT payload FROM receiver_state"), R"({"receiver_id":"r2","resources":{}})");
}

TEST_F(IndexStoreTest, StoreForStoppedSpaceValidatesAndRemovesLegacyFiles) {
  std::filesystem::create_directories(metadata_dir(root()));
  corvanta::testing::write_file(metadata_dir(root()) / "receiver-index.json", "{}");
  corvanta::testing::write_file(root() / "corvanta_native_index.json", "{}");

  // The text is checked before the store. The message names the database path, although no file
  // exists there yet.
  EXPECT_THAT(store_backup_space_receiver_index(root(), "{oops"),
              IsErrorWith(StartsWith("receiver index at " + db().string() +
                                     " is damaged and was not replaced: ")));
  EXPECT_FALSE(is_index_file_present(db()));

  ASSERT_OK(store_backup_space_receiver_index(root(), testing::sample_state().dump()));
  // Both older files go once the database holds the state, so that no outdated copy stays beside
  // it.
  EXPECT_FALSE(std::filesystem::exists(metadata_dir(root()) / "receiver-index.json"));
  EXPECT_FALSE(std::filesystem::exists(root() / "corvanta_native_index.json"));
  EXPECT_EQ(query_one(db(), "SELECT count(*) FROM resource_state"), "3");
}

}  // namespace
}  // namespace corvanta::native_receiver::state
