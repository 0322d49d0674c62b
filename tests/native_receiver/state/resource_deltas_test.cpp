/*
 * Checks how changed resources go from the in-memory state into the SQLite index without storing
 * the whole state again. Most tests first store the full state, then change resources in memory,
 * persist them as deltas and read the rows back with SQL. A delta must keep the removed flag its
 * row already has, and a batch must be written whole or not at all. The last test covers the
 * device files, which come with a delta only when the upload's verified and failed counts reach
 * its resource count.
 */
#include "native_receiver/state/resource_deltas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/index_fixture.h"
#include "native_receiver/state/index_store.h"
#include "native_receiver/state/receiver_persist.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::state {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::query_one;
using testing::query_rows;

class ResourceDeltasTest : public ::testing::Test {
 protected:
  ResourceDeltasTest() {
    // Only the metadata folder is made here, not the database: the first test relies on that file
    // being absent.
    std::filesystem::create_directories(metadata_dir(root()));
    state_.backup_root = root();
    state_.database_path = index_database_path(root());
    // A resource carries just an upload id here; the device columns of its row are filled from
    // this upload.
    NativeUpload& upload = state_.uploads["up-1"];
    upload.upload_id = "up-1";
    upload.device_id = "dev-A";
    upload.device_name = "Anna Phone";
    for (const char* id : {"res-a", "res-b", "res-c"}) add_resource(id, "uploading");
  }

  std::filesystem::path root() const { return dir_.path() / "space"; }
  std::filesystem::path db() const { return state_.database_path; }

  void add_resource(const std::string& id, std::string status, std::string upload_id = "up-1") {
    NativeResource& resource = state_.resources[id];
    resource.resource_id = id;
    resource.upload_id = std::move(upload_id);
    resource.media_type = "video/mp4";
    resource.size = 10;
    resource.received_bytes = 4;
    resource.status = std::move(status);
    resource.updated_at = "2024-05-01T10:00:00Z";
  }

  // The whole state stored once, with a cleanup event naming res-a.
  void store_full_state_with_res_a_removed() {
    // This event is what sets removed to 1 on the row of res-a; res-b and res-c are stored with 0.
    state_.cleanup_events.push_back(NativeCleanupEvent{});
    state_.cleanup_events.back().resource_ids = {"res-a"};
    auto text = native_receiver_persist_to_json(project_receiver_persist(state_, state_.resources));
    ASSERT_OK(text);
    ASSERT_OK(write_receiver_index(db(), *text));
  }

  // Columns come back joined by bars, with nothing between two bars for an empty one:
  // "pending|4||video|0" has no device name.
  std::string row(const std::string& id) const {
    return query_one(db(), "SELECT status, received_bytes, device_name, resource_kind, removed "
                           "FROM resource_state WHERE resource_id = '" + id + "'");
  }

  testing::FixedClockEnv clock_;
  platform::ScopedEnv scoped_{clock_};
  corvanta::testing::TempDir dir_;
  NativeReceiverState state_;
};

TEST_F(ResourceDeltasTest, MissingResourceFailsWithoutOpeningTheDatabase) {
  EXPECT_THAT(persist_resource_delta(state_, "res-x"),
              IsErrorWith("receiver resource res-x no longer exists"));
  EXPECT_FALSE(std::filesystem::exists(db()));
}

TEST_F(ResourceDeltasTest, DeltaKeepsRemovedAndReplacesTheRest) {
  store_full_state_with_res_a_removed();
  // Shows that the flag is 1 before the delta; without this, the check after it could not prove
  // that the flag was kept.
  ASSERT_EQ(row("res-a"), "uploading|4|Anna Phone|video|1");
  state_.resources["res-a"].status = "verified";
  state_.resources["res-a"].received_bytes = 10;
  ASSERT_OK(persist_resource_delta(state_, "res-a"));
  EXPECT_EQ(row("res-a"), "verified|10|Anna Phone|video|1");
  // The JSON payload has to follow the change as well, or it would disagree with the plain
  // columns.
  EXPECT_THAT(query_one(db(), "SELECT payload FROM resource_state WHERE resource_id = 'res-a'"),
              HasSubstr("\"status\":\"verified\""));

  // A new row starts not removed; an unknown upload leaves the device columns empty.
  add_resource("res-new", "pending", "up-gone");
  ASSERT_OK(persist_resource_delta(state_, "res-new"));
  EXPECT_EQ(row("res-new"), "pending|4||video|0");
  EXPECT_EQ(query_one(db(), "SELECT device_id FROM resource_state WHERE resource_id = 'res-new'"),
            "");
}

TEST_F(ResourceDeltasTest, BatchWritesKnownIdsInOneTransaction) {
  store_full_state_with_res_a_removed();
  state_.resources["res-a"].status = "failed";
  state_.resources["res-c"].status = "verified";
  // Unlike the single call, the batch passes over an id the state does not hold, and res-c after
  // it is still written.
  std::vector<std::string> ids = {"res-a", "res-missing", "res-c"};
  ASSERT_OK(persist_resource_deltas(state_, ids));
  EXPECT_EQ(row("res-a"), "failed|4|Anna Phone|video|1");
  // Not among the ids, so its row stays as the full store left it.
  EXPECT_EQ(row("res-b"), "uploading|4|Anna Phone|video|0");
  EXPECT_EQ(row("res-c"), "verified|4|Anna Phone|video|0");
  ASSERT_OK(persist_resource_deltas(state_, {}));
}

TEST_F(ResourceDeltasTest, OneBadRowRollsBackTheWholeBatch) {
  store_full_state_with_res_a_removed();
  state_.resources["res-a"].status = "failed";
  // 2^63 is one more than the largest signed 64-bit integer. The bad row comes after res-a, so the
  // valid change to res-a must not survive the failure.
  state_.resources["res-b"].received_bytes = std::uint64_t{1} << 63;
  std::vector<std::string> ids = {"res-a", "res-b"};
  EXPECT_THAT(persist_resource_deltas(state_, ids),
              IsErrorWith("receiver resource received_bytes exceeds SQLite INTEGER range"));
  EXPECT_EQ(row("res-a"), "uploading|4|Anna Phone|video|1");
  // Set back to a valid value so that the size is the only column left to fail.
  state_.resources["res-b"].received_bytes = 0;
  state_.resources["res-b"].size = std::uint64_t{1} << 63;
  EXPECT_THAT(persist_resource_delta(state_, "res-b"),
              IsErrorWith("receiver resource size exceeds SQLite INTEGER range"));
}

TEST_F(ResourceDeltasTest, DeviceFilesAreRewrittenOnlyWhenTheUploadHasEnded) {
  store_full_state_with_res_a_removed();
  std::filesystem::path devices = metadata_dir(root()) / kDevicesFileName;
  // Removed so that finding it later proves that one of the calls below wrote it.
  std::filesystem::remove(devices);
  ResourceStatistics& upload = state_.library_index.upload_statistics["up-1"];
  upload.resource_count = 3;
  // Two of three resources are verified and none has failed, so one is still open and the device
  // files must not be written.
  upload.verified_count = 2;
  ASSERT_OK(persist_resource_delta_and_device_index(state_, "up-1", "res-c"));
  EXPECT_FALSE(std::filesystem::exists(devices));
  // An upload id without statistics is no error: the resource row is written and the device files
  // are left alone.
  ASSERT_OK(persist_resource_delta_and_device_index(state_, "up-unknown", "res-c"));
  EXPECT_FALSE(std::filesystem::exists(devices));

  // Now 2 verified and 1 failed make 3, the resource count, so the upload has ended even though
  // not everything succeeded.
  upload.failed_count = 1;
  ASSERT_OK(persist_resource_delta_and_device_index(state_, "up-1", "res-c"));
  EXPECT_TRUE(std::filesystem::exists(devices));
  EXPECT_THAT(persist_resource_delta_and_device_index(state_, "up-1", "res-x"),
              IsErrorWith("receiver resource res-x no longer exists"));
}

}  // namespace
}  // namespace corvanta::native_receiver::state
