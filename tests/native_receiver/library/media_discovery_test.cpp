// Media discovery's scan and merge on a real folder and a real index database.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/library/media_discovery_fixture.h"
#include "native_receiver/library/media_discovery_merge.h"
#include "native_receiver/library/media_discovery_requests.h"
#include "native_receiver/state/native_receiver_persist.h"
#include "native_receiver/state/receiver_persist.h"
#include "platform/env.h"
#include "platform/io_error.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::library {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Fails the listing of chosen folders with "Permission denied", as a folder that
// only root may read does for everyone else.
class UnreadableFoldersEnv : public platform::EnvWrapper {
 public:
  UnreadableFoldersEnv(platform::Env& target, std::set<std::filesystem::path> folders)
      : EnvWrapper(target), folders_(std::move(folders)) {}
  std::expected<platform::UniqueFd, platform::IoError> open_directory(
      int dir_fd, const std::filesystem::path& name) override {
    // The name is compared as a whole path, so tests must list folders by the full path that the
    // scan opens. Other names go on to the wrapped environment.
    if (folders_.contains(name)) return std::unexpected(platform::io_error_from_errno(EACCES));
    return EnvWrapper::open_directory(dir_fd, name);
  }

 private:
  std::set<std::filesystem::path> folders_;
};

// Adds the means to test the merge by itself: records that need no file on disk, a call with one
// batch, and a count of the stored rows.
class MediaDiscoveryTest : public MediaDiscoveryFixture {
 protected:
  // A record as the scan builds it, for the merge alone.
  state::NativeResource discovered(const std::string& relative, std::uint64_t size = 10) {
    state::NativeResource r;
    r.resource_id = expected_resource_id(relative, size);
    r.upload_id = std::string(state::kLegacyImportUploadId);
    r.asset_id = expected_asset_id(relative, size);
    r.resource_type = "existing_photo";
    r.filename = std::filesystem::path(relative).filename().string();
    r.media_type = "image/jpeg";
    r.size = size;
    r.received_bytes = size;
    // A made-up digest is enough, because the merge takes the record as it is and these tests
    // create no file behind it.
    r.sha256 = std::string(64, 'b');
    r.status = "verified";
    r.final_path = (dir_ / relative).string();
    r.storage_relative_path = relative;
    r.updated_at = "2024-06-01T12:00:00Z";
    return r;
  }

  std::expected<MergedMedia, std::string> merge(std::vector<state::NativeResource> batch) {
    return merge_discovered_media(*shared_, batch);
  }

  // Counts rows in the database and not resources in memory, so it shows what was really
  // committed.
  std::size_t legacy_rows() {
    return sql_rows("SELECT resource_id FROM resource_state WHERE upload_id = 'legacy-import'").size();
  }
};

TEST_F(MediaDiscoveryTest, SkipsDotLinkedUnreadableLostAndFoundAndNonUtf8Entries) {
  // The top-level lost+found is made unreadable below and must be passed over without failing the
  // scan. The one under "sub" can be read and is entered like any other folder.
  put("lost+found/lost.jpg", "lost");
  put("sub/lost+found/kept.jpg", "kept");
  put("\xff\xfe/bad.jpg", "not utf-8");
  put(".corvanta/inside.jpg", "metadata");
  put("dir/.dot.jpg", "dot");
  put("dir/photo.heic", "heic");
  // Following this link would find photo.heic a second time under another path.
  std::filesystem::create_symlink(dir_ / "dir", dir_ / "linked-dir");
  UnreadableFoldersEnv unreadable(env_, {dir_ / "lost+found"});
  // The wrapper is declared before the scope, so it outlives the time in which it is the active
  // environment.
  platform::ScopedEnv scope(unreadable);

  ASSERT_OK(scan());

  // Counted: the two files in folders entered, and the one in the non-UTF-8 folder.
  EXPECT_EQ(progress().scanned_files, 3u);
  EXPECT_EQ(progress().imported_files, 2u);
  // The size is part of the id: "kept" has 4 bytes.
  EXPECT_TRUE(state().resources.contains(expected_resource_id("sub/lost+found/kept.jpg", 4)));
  EXPECT_EQ(state().resources.at(expected_resource_id("dir/photo.heic", 4)).media_type, "image/heic");
}

TEST_F(MediaDiscoveryTest, AnUnreadableFolderFailsTheScanAndKeepsEarlierMerges) {
  // Exactly one full batch of 32, so these files do not depend on a last, partial merge that a
  // failed scan might not reach.
  for (int i = 0; i < 32; ++i) put("a/" + std::to_string(i) + ".jpg", "photo " + std::to_string(i));
  put("b/c/late.jpg", "late");
  // Depth first from the last pushed folder: "b" comes after "a" or before it;
  // make the failing folder the deepest so that "a" is always merged first.
  UnreadableFoldersEnv unreadable(env_, {dir_ / "b" / "c"});
  platform::ScopedEnv scope(unreadable);

  auto scanned = scan();

  ASSERT_FALSE(scanned.has_value());
  // The error names the folder that failed, and 13 is the EACCES that the wrapper returns.
  EXPECT_EQ(scanned.error(),
            "unable to read backup folder " + (dir_ / "b" / "c").string() + ": Permission denied (os error 13)");
  EXPECT_EQ(legacy_rows(), 32u);
}

TEST_F(MediaDiscoveryTest, AFiledPhoneFileIsNeverImportedEvenWhenACleanupEventNamesIt) {
  add_upload("up-1", "phone-1");
  // The size of 5 matches the 5 bytes of "phone" written below.
  state::NativeResource& filed = add_resource("r1", "up-1", 5);
  put("2024/05/" + filed.filename, "phone");
  add_cleanup_event({"r1"});
  store();
  // Checks the precondition: the cleanup event has marked the stored row as removed while its file
  // still lies in the folder. Without this the test could pass on an ordinary row.
  ASSERT_EQ(sql_rows("SELECT CAST(removed AS TEXT) FROM resource_state WHERE resource_id = 'r1'"),
            std::vector<std::string>{"1"});

  ASSERT_OK(scan());

  EXPECT_EQ(progress().scanned_files, 1u);
  EXPECT_EQ(progress().hashed_files, 0u);  // known from the index, not read at all
  EXPECT_EQ(legacy_rows(), 0u);
}

TEST_F(MediaDiscoveryTest, AFileThatChangesWhileHashedIsSkippedAndTakenByTheNextScan) {
  const auto path = put("grow.jpg", "first");
  bool grown = false;
  MediaDiscoveryScanHooks hooks;
  hooks.after_read = [&](const std::filesystem::path& read) {
    // Changes the file once only, and only after the read of this very path. The file grows from 5
    // to 14 bytes, so what was read no longer matches what is on disk.
    if (read != path || grown) return;
    grown = true;
    put("grow.jpg", "first and more");
  };

  ASSERT_OK(scan(hooks));
  // A file that changed under the reader is not counted as hashed, and the scan itself still
  // succeeds.
  EXPECT_EQ(progress().hashed_files, 0u);
  EXPECT_EQ(legacy_rows(), 0u);

  ASSERT_OK(scan());
  EXPECT_EQ(progress().imported_files, 1u);
  // The id is built from the new size, the 14 bytes of "first and more".
  const auto& taken = state().resources.at(expected_resource_id("grow.jpg", 14));
  EXPECT_EQ(taken.sha256, state::sha256_hex("first and more"));
}

TEST_F(MediaDiscoveryTest, ANameSwappedForAFifoOrALinkIsNeitherFollowedNorWaitedFor) {
  put("target.jpg", "target");
  const auto fifo = put("fifo.jpg", "regular at listing");
  const auto link = put("link.jpg", "regular at listing");
  MediaDiscoveryScanHooks hooks;
  // The hook runs after the folder was listed and before the file is opened, so the scan has
  // already seen both names as regular files.
  hooks.before_open = [&](const std::filesystem::path& path) {
    std::error_code ec;
    if (path == fifo) {
      std::filesystem::remove(fifo, ec);
      // A plain open of a fifo for reading waits until a writer appears, and here none ever does,
      // so the scan would hang.
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    } else if (path == link) {
      std::filesystem::remove(link, ec);
      // The link points to a real photo; if it were followed, the same content would be imported
      // under a second name.
      std::filesystem::create_symlink(dir_ / "target.jpg", link);
    }
  };

  ASSERT_OK(scan(hooks));

  EXPECT_EQ(progress().hashed_files, 1u);
  EXPECT_EQ(state().resources.size(), 1u);
  EXPECT_TRUE(state().resources.contains(expected_resource_id("target.jpg", 6)));
}

TEST_F(MediaDiscoveryTest, SeventyFilesMergeInBatchesOf32And32And6WithAPublicationAfterEach) {
  for (int i = 0; i < 70; ++i) put(fmt::format("2024/01/{:02}.jpg", i), "photo " + std::to_string(i));
  std::vector<std::uint64_t> published_after_merges;
  MediaDiscoveryScanHooks hooks;
  hooks.after_merge = [&](const MediaDiscoveryCounters& published) {
    // The hook runs on the merging thread, yet the vector needs no lock because the test reads it
    // only after the scan has returned.
    published_after_merges.push_back(published.imported_files);
  };

  ASSERT_OK(scan(hooks));

  // The published figures are running totals, not batch sizes: 32, then 32 + 32, then 64 + 6.
  EXPECT_EQ(published_after_merges, (std::vector<std::uint64_t>{32, 64, 70}));
  EXPECT_EQ(progress().imported_files, 70u);
  EXPECT_EQ(progress().hashed_files, 70u);
  EXPECT_EQ(legacy_rows(), 70u);
}

// The merge commits on a thread of its own: the first merge is held until the
// scan has read into the next batch, which it could not if it merged itself.
TEST_F(MediaDiscoveryTest, HashingGoesOnWhileABatchMerges) {
  for (int i = 0; i < 70; ++i) put(fmt::format("2024/01/{:02}.jpg", i), "photo " + std::to_string(i));
  std::mutex mutex;
  std::condition_variable read_more;
  // Raised on the reading thread and tested on the merging one, so it is touched only under the
  // mutex.
  int reads = 0;
  bool reached = false;
  MediaDiscoveryScanHooks hooks;
  hooks.after_read = [&](const std::filesystem::path&) {
    std::lock_guard lock(mutex);
    ++reads;
    read_more.notify_all();
  };
  hooks.after_merge = [&](const MediaDiscoveryCounters& published) {
    // Only the first publication waits; later ones must pass, as there may be no further reads to
    // wake them.
    if (published.imported_files != 32) return;
    std::unique_lock lock(mutex);
    // Forty reads are the first batch of 32 and 8 files of the next. The wait releases the mutex
    // so that the reader can count, and the time limit turns a scan that merges on its reading
    // thread into a failed check instead of a hang.
    reached = read_more.wait_for(lock, std::chrono::seconds(10), [&] { return reads >= 40; });
  };

  ASSERT_OK(scan(hooks));

  EXPECT_TRUE(reached);
  EXPECT_EQ(progress().imported_files, 70u);
  EXPECT_EQ(legacy_rows(), 70u);
}

TEST_F(MediaDiscoveryTest, TheVirtualUploadIsCreatedOnceAndNeverReplaced) {
  store();
  ASSERT_OK(merge({discovered("a.jpg")}));
  // A copy, not a reference, so that the later comparison would notice a change made in place.
  const state::NativeUpload first = state().uploads.at("legacy-import");
  EXPECT_EQ(first.device_name, "Existing Backup Files");
  EXPECT_EQ(stored_base()["uploads"]["legacy-import"]["created_at"], first.created_at);
  // Resources live in rows of their own, so the base payload must not carry them.
  EXPECT_FALSE(stored_base().contains("resources"));

  // The clock moves on so that an upload created anew would show a different time.
  env_.advance(std::chrono::hours(5));
  // One new and one known file in the same batch: only b.jpg with its 7 bytes may be counted as
  // added.
  auto second = merge({discovered("b.jpg", 7), discovered("a.jpg")});

  ASSERT_OK(second);
  EXPECT_EQ(second->added_files, 1u);
  EXPECT_EQ(second->added_bytes, 7u);
  EXPECT_EQ(state().uploads.at("legacy-import"), first);
  EXPECT_EQ(stored_base()["uploads"]["legacy-import"]["created_at"], first.created_at);
  EXPECT_EQ(sql_rows("SELECT device_id || '|' || device_name FROM resource_state"),
            (std::vector<std::string>{"legacy-import|Existing Backup Files",
                                      "legacy-import|Existing Backup Files"}));
}

TEST_F(MediaDiscoveryTest, ABatchOfKnownFilesWritesNothingAndCreatesNoUpload) {
  add_upload("up-1", "phone-1");
  state::NativeResource& filed = add_resource("r1", "up-1");
  store();
  // updated_at is joined to the payload, so a rewrite with equal content but a new time is noticed
  // too.
  const std::string base_before = sql_rows("SELECT payload || updated_at FROM receiver_state").at(0);
  // Each of the three records shares just one key with the filed resource: the final path, the
  // relative path or the id. Any one of them is enough to make a file known.
  state::NativeResource same_final = discovered("other.jpg");
  same_final.final_path = filed.final_path;
  state::NativeResource same_relative = discovered("x.jpg");
  same_relative.storage_relative_path = filed.storage_relative_path;
  state::NativeResource same_id = discovered("y.jpg");
  same_id.resource_id = "r1";

  auto merged = merge({same_final, same_relative, same_id});

  ASSERT_OK(merged);
  EXPECT_EQ(merged->added_files, 0u);
  EXPECT_EQ(merged->added_bytes, 0u);
  EXPECT_FALSE(state().uploads.contains("legacy-import"));
  EXPECT_EQ(sql_rows("SELECT payload || updated_at FROM receiver_state").at(0), base_before);
  EXPECT_EQ(legacy_rows(), 0u);
}

TEST_F(MediaDiscoveryTest, AFailedMergeLeavesMemoryAndDatabaseAsBefore) {
  add_upload("up-1", "phone-1");
  add_resource("r1", "up-1");
  store();
  // Turns the stored uploads into an array while memory keeps its map, so the merge fails on the
  // database side although the state in memory is sound.
  exec_sql("UPDATE receiver_state SET payload = json_set(payload, '$.uploads', json('[]')) WHERE id = 1");
  const auto resources = state().resources;
  const auto uploads = state().uploads;
  const auto index = state().library_index;
  const auto base_before = sql_rows("SELECT payload || updated_at FROM receiver_state");

  // Both files would be new, so a half-applied merge would show up in the resources, the uploads,
  // the index or the rows.
  auto merged = merge({discovered("a.jpg"), discovered("b.jpg")});

  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error(), "media discovery uploads state must be an object");
  EXPECT_EQ(state().resources, resources);
  EXPECT_EQ(state().uploads, uploads);
  EXPECT_EQ(state().library_index, index);
  EXPECT_EQ(sql_rows("SELECT payload || updated_at FROM receiver_state"), base_before);
  EXPECT_EQ(legacy_rows(), 0u);
}

TEST_F(MediaDiscoveryTest, WithoutACommittedBaseTheStateWithoutResourcesIsWritten) {
  add_upload("up-1", "phone-1");
  add_resource("r1", "up-1");
  store();
  // Removes the base row but leaves the resource rows, so the merge has no payload to extend and
  // must write one from memory.
  exec_sql("DELETE FROM receiver_state");

  ASSERT_OK(merge({discovered("a.jpg")}));

  // Projected after the merge, so the expected value already contains the virtual upload.
  auto expected = state::native_receiver_persist_to_value(state::project_receiver_persist(state(), {}));
  ASSERT_OK(expected);
  expected->erase("resources");
  EXPECT_EQ(stored_base(), *expected);
  EXPECT_TRUE(stored_base()["uploads"].contains("legacy-import"));
}

TEST_F(MediaDiscoveryTest, WithoutADatabaseTheMergeCreatesItWithItsBaseRow) {
  // No store() came before, so the merge meets a path without a database.
  ASSERT_FALSE(std::filesystem::exists(state().database_path));

  ASSERT_OK(merge({discovered("a.jpg")}));

  EXPECT_TRUE(stored_base()["uploads"].contains("legacy-import"));
  EXPECT_EQ(legacy_rows(), 1u);
  // No entry with ".creating-" in its name may be left beside the finished database.
  for (const auto& entry : std::filesystem::directory_iterator(state().database_path.parent_path())) {
    EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".creating-")));
  }
}

TEST_F(MediaDiscoveryTest, TheRequestRoutesAnswerOnlyTheDesktopSession) {
  for (std::string_view path : {"/api/v1/library/discovery/refresh", "/api/v1/library/discovery/cancel"}) {
    // A phone's token is recognised but not allowed, hence 403, while a request without a token
    // gets 401.
    for (auto [token, status] : {std::pair<std::optional<std::string_view>, std::uint16_t>{kPhoneToken, 403},
                                 {std::nullopt, 401}, {kDesktopToken, 200}}) {
      // Built anew for each case because route_request takes the request by move.
      api::ReceiverRequest request{"POST", std::string(path), {}, {}};
      if (token) request.headers["authorization"] = "Bearer " + std::string(*token);
      api::ReceiverResponse response = runtime::route_request(std::move(request), shared_, "127.0.0.1:5000");
      const auto body = nlohmann::json::parse(response.body.begin(), response.body.end());
      EXPECT_EQ(response.status, status) << path;
      if (status == 403) {
        EXPECT_EQ(body["error"], "only the local Desktop session can audit the backup library");
      }
      if (status == 401) {
        EXPECT_EQ(body["error"], "authorization token is required");
      }
    }
  }
}

}  // namespace
}  // namespace corvanta::native_receiver::library
