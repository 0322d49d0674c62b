/*
 * Calls create_upload directly on the fixture's receiver state and checks both the answer and what
 * is left behind: the upload and resource tables, the staging folders, the library index totals,
 * the index database file and the log. A test prepares state_ and, where it matters, the free
 * space reported by env_, sends a manifest through create(), then reads state_ again. The capacity
 * tests sit right on the boundary, so one byte too few is refused and the exact amount is
 * accepted. Refusals are also checked for leftovers, because a manifest counts as a whole or not
 * at all.
 */
#include "native_receiver/uploads/create_upload.h"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/library_index.h"
#include "native_receiver/uploads/upload_status.h"
#include "receiver_fixture.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::uploads {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Free bytes that must remain on top of the pending transfers: a manifest of 1000 bytes needs 1000
// + 2147483648 = 2147484648 available. The byte counts in the expected messages below are built
// from this value.
constexpr std::uint64_t kReserve = 2147483648;
const std::string kSha(64, 'c');

// The resources share one hash, so two of them in a manifest differ by id and size. An equal hash
// is not a duplicate: r1 and r2 of the first test are both accepted as pending.
json resource(const std::string& id, std::uint64_t size) {
  return manifest_resource(id, size, kSha);
}

class CreateUploadTest : public ReceiverFixture {
 protected:
  std::expected<json, api::ApiError> create(const json& manifest) {
    return create_upload(state_, kPhone, manifest);
  }

  // A code of nullopt demands an error without any code. The ASSERT leaves this helper before
  // error() is read from a result that holds a value, but the calling test runs on.
  void expect_error(const std::expected<json, api::ApiError>& result, std::uint16_t status,
                    std::optional<std::string_view> code, std::string_view message) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().status, status);
    EXPECT_EQ(result.error().code, code);
    EXPECT_EQ(result.error().message, message);
  }

  // Nothing of a refused manifest may remain.
  void expect_nothing_stored() {
    EXPECT_TRUE(state_.uploads.empty());
    EXPECT_TRUE(state_.resources.empty());
    // is_empty throws on a missing path, so this also requires the staging root itself to be still
    // there.
    EXPECT_TRUE(fs::is_empty(state_.staging_root));
  }

  // A stored verified resource of an earlier upload, with its index entry.
  state::NativeResource& stored_copy(const std::string& id, std::string_view bytes) {
    add_upload("upload-old");
    state::NativeResource& stored = add_resource(id, "upload-old");
    file_as_verified(stored, bytes);
    stored.sha256 = state::sha256_hex(bytes);
    // The index is derived from the tables, so it is rebuilt last, once the hash is final. Built
    // earlier, it would describe the record as it was before the change.
    state::rebuild_library_index(state_.library_index, state_.resources, state_.uploads,
                                 state_.cleanup_events);
    return stored;
  }
};

TEST_F(CreateUploadTest, StoresTheUploadWithItsStagingFolderAndReplies) {
  auto reply = create(manifest_of(json::array({resource("r1", 1000), resource("r2", 24)})));
  ASSERT_OK(reply);
  const std::string upload_id = reply->at("upload_id");
  EXPECT_THAT(upload_id, MatchesRegex("upload-[0-9a-f]{32}"));
  // Comparing the dumped text is stricter than comparing json values, which treat 1000 and 1000.0
  // as equal. Key order is no concern, since json objects keep their keys sorted. The reserved
  // bytes are the sum of both sizes, 1000 + 24 = 1024.
  EXPECT_EQ(reply->dump(), json({{"chunk_size", 16777216},
                                 {"remaining_bytes_reserved", 1024},
                                 {"resources",
                                  {{{"filename", "r1.jpg"},
                                    {"received_bytes", 0},
                                    {"resource_id", "r1"},
                                    {"size", 1000},
                                    {"status", "pending"}},
                                   {{"filename", "r2.jpg"},
                                    {"received_bytes", 0},
                                    {"resource_id", "r2"},
                                    {"size", 24},
                                    {"status", "pending"}}}},
                                 {"storage_safety_reserve_bytes", kReserve},
                                 {"upload_id", upload_id}})
                               .dump());
  EXPECT_TRUE(fs::is_directory(state_.staging_root / upload_id));
  ASSERT_TRUE(state_.uploads.contains(upload_id));
  EXPECT_EQ(state_.resources.at("r1").temp_path, (state_.staging_root / upload_id / "r1").string());
  // The index total counts the bytes still to arrive, and later manifests are measured against it.
  EXPECT_EQ(state_.library_index.totals.total_bytes, 1024u);
  EXPECT_TRUE(fs::exists(state_.database_path));
  // MatchesRegex must match the whole log, hence the leading wildcard and the final newline. The
  // upload id can be spliced in unescaped because it holds just letters, digits and dashes.
  // Elapsed times vary, so any digits pass.
  EXPECT_THAT(receiver_log(),
              MatchesRegex(".*create_upload accepted upload_id=" + upload_id +
                           " device_id=phone-1 device_name=Anna's iPhone accepted_resources=2 "
                           "total_bytes=1024 outstanding_before=0 available_bytes=1099511627776 "
                           "safety_reserve_bytes=2147483648 chunk_size=16777216 "
                           "save_elapsed_ms=[0-9]+ total_elapsed_ms=[0-9]+\n"));

  auto status = upload_status(state_, upload_id, kPhone);
  ASSERT_OK(status);
  EXPECT_EQ(status->at("resources").size(), 2u);
}

TEST_F(CreateUploadTest, RefusedManifestsStoreNothing) {
  // The manifest is written out by hand because it has to name a device other than the one
  // create() passes along.
  expect_error(
      create(json{{"device_id", "phone-2"}, {"resources", json::array({resource("r1", 1)})}}), 403,
      std::nullopt, "manifest device_id does not match paired device token");
  // The sizes differ, so the repeated id alone is what gets the manifest refused.
  expect_error(create(manifest_of(json::array({resource("r1", 1), resource("r1", 2)}))), 409,
               std::nullopt, "manifest contains a duplicate resource_id");
  expect_nothing_stored();
}

TEST_F(CreateUploadTest, PendingBytesBeyondFreeSpaceMinusTheReserveAreInsufficientStorage) {
  env_.available_bytes = 1000 + kReserve - 1;
  expect_error(create(manifest_of(json::array({resource("r1", 1000)}))), 507,
               "insufficient_storage",
               "backup space needs 2147484648 bytes available for pending transfers and its safety "
               "reserve, but only 2147484647 bytes are available");
  expect_nothing_stored();

  // The extra byte makes the space exactly 1000 plus the reserve, which is enough. The same id is
  // accepted now, as the refusal left no record of it.
  env_.available_bytes += 1;
  EXPECT_OK(create(manifest_of(json::array({resource("r1", 1000)}))));
}

// The first manifest's 1000 bytes have not arrived, so they still count. With 1500 bytes above the
// reserve, 501 more would need 1501 and fail by one byte, while 500 fit exactly. The refused
// attempt adds nothing to the outstanding total, which the log still gives as 1000.
TEST_F(CreateUploadTest, ASecondManifestReservesRoomForTheFirstOnesMissingBytes) {
  env_.available_bytes = 1500 + kReserve;
  ASSERT_OK(create(manifest_of(json::array({resource("r1", 1000)}))));
  expect_error(create(manifest_of(json::array({resource("r2", 501)}))), 507, "insufficient_storage",
               "backup space needs 2147485149 bytes available for pending transfers and its safety "
               "reserve, but only 2147485148 bytes are available");
  auto second = create(manifest_of(json::array({resource("r2", 500)})));
  ASSERT_OK(second);
  EXPECT_THAT(receiver_log(), HasSubstr("total_bytes=500 outstanding_before=1000 "));
}

// In 64 bits UINT64_MAX + 1 wraps round to 0, a total that would pass any capacity check, so the
// sum has to be caught while adding.
TEST_F(CreateUploadTest, PendingByteTotalsThatOverflowAreTooLarge) {
  expect_error(create(manifest_of(json::array({resource("r1", UINT64_MAX), resource("r2", 1)}))),
               413, std::nullopt, "manifest byte total is too large");
  expect_nothing_stored();
}

// Id, size, hash and asset id all match the stored resource, so the reply points at the existing
// copy. The upload id in the reply is never stored, which is why asking for its status ends in
// 404.
TEST_F(CreateUploadTest, AManifestOfStoredCopiesOnlyStoresNothing) {
  const state::NativeResource& stored = stored_copy("r-old", "stored bytes");
  json item = resource("r-old", stored.size);
  item["sha256"] = stored.sha256;
  item["asset_id"] = stored.asset_id;
  env_.available_bytes = 0;  // no capacity check either

  auto reply = create(manifest_of(json::array({item})));
  ASSERT_OK(reply);
  EXPECT_EQ(reply->at("remaining_bytes_reserved"), 0);
  EXPECT_EQ(reply->at("resources")[0]["reused"], true);
  const std::string upload_id = reply->at("upload_id");
  EXPECT_FALSE(state_.uploads.contains(upload_id));
  EXPECT_TRUE(fs::is_empty(state_.staging_root));
  EXPECT_FALSE(fs::exists(state_.database_path));
  EXPECT_THAT(receiver_log(),
              MatchesRegex(".*create_upload reused_only upload_id=" + upload_id +
                           " device_id=phone-1 device_name=Anna's iPhone reused_resources=1 "
                           "total_elapsed_ms=[0-9]+\n"));
  auto status = upload_status(state_, upload_id, kPhone);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().status, 404);
}

// The content is known but belongs to another resource id and asset, so a new record is needed and
// the upload is stored. It is verified at once and reserves 0 bytes. The capacity check still
// runs: 100 outstanding + 2147483648 = 2147483748 bytes.
TEST_F(CreateUploadTest, SharedStorageOnlyMakesNoStagingFolderButStillChecksCapacity) {
  const state::NativeResource& stored = stored_copy("r-old", "stored bytes");
  json item = resource("r-new", stored.size);
  item["sha256"] = stored.sha256;
  item["asset_id"] = "asset-other";
  state_.library_index.totals.total_bytes += 100;  // some earlier transfer still misses 100 bytes

  env_.available_bytes = 100 + kReserve - 1;
  expect_error(create(manifest_of(json::array({item}))), 507, "insufficient_storage",
               "backup space needs 2147483748 bytes available for pending transfers and its safety "
               "reserve, but only 2147483747 bytes are available");

  env_.available_bytes += 1;
  auto reply = create(manifest_of(json::array({item})));
  ASSERT_OK(reply);
  EXPECT_EQ(reply->at("remaining_bytes_reserved"), 0);
  EXPECT_TRUE(fs::is_empty(state_.staging_root));
  EXPECT_EQ(state_.resources.at("r-new").status, "verified");
  EXPECT_TRUE(state_.uploads.contains(reply->at("upload_id").get<std::string>()));
}

TEST_F(CreateUploadTest, AMissingBackupFolderIsUnavailableAndNothingIsCreated) {
  testing::TempDir other;
  state_.backup_root = other / "unplugged";
  // The staging root must move along with the backup root. Making a staging folder with all its
  // parents would create the missing backup folder too, which the last check rules out.
  state_.staging_root = state::staging_dir(state_.backup_root);
  expect_error(create(manifest_of(json::array({resource("r1", 10)}))), 503,
               "backup_storage_unavailable",
               "The backup folder is unavailable. Connect the original drive or choose another "
               "folder.");
  EXPECT_FALSE(fs::exists(state_.backup_root));
}

TEST_F(CreateUploadTest, AStagingFolderThatCannotBeMadeIsAStorageError) {
  // This remove succeeds only on an empty folder. The plain file put in its place makes a folder
  // below it impossible, whatever the permissions.
  fs::remove(state_.staging_root);
  testing::write_file(state_.staging_root, "not a folder");
  auto result = create(manifest_of(json::array({resource("r1", 10)})));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().status, 500);
  EXPECT_THAT(result.error().message,
              ::testing::StartsWith("unable to create upload staging directory: "));
  EXPECT_TRUE(state_.uploads.empty());
}

TEST_F(CreateUploadTest, AFailedPersistTakesEverythingOutAgain) {
  const state::ReceiverLibraryIndex before = state_.library_index;
  // A folder at the database path lets everything before the store succeed, so the failure comes
  // late, when tables, index totals and staging folder have to be undone.
  fs::create_directories(state_.database_path);  // the index database cannot be opened
  auto result = create(manifest_of(json::array({resource("r1", 10)})));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().status, 500);
  EXPECT_THAT(result.error().message, ::testing::StartsWith("unable to persist upload manifest: "));
  expect_nothing_stored();
  EXPECT_EQ(state_.library_index, before);
}

}  // namespace
}  // namespace corvanta::native_receiver::uploads
