/*
 * Checks upload_status, which reports the progress of one upload as JSON to the phone that owns
 * it. An unknown or foreign upload is refused with an ApiError; otherwise the reply joins the
 * upload's device fields, the storage layout and the resources belonging to that upload. The tests
 * write records straight into state_, with no transfer taking place, and then read the reply. A
 * successful call also adds a line to the receiver log, which a refusal must not do.
 */
#include "native_receiver/uploads/upload_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "receiver_fixture.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::uploads {
namespace {

using nlohmann::json;

class UploadStatusTest : public ReceiverFixture {
 protected:
  std::expected<json, api::ApiError> status(std::string_view upload_id,
                                                std::string_view client = kPhone) {
    return upload_status(state_, upload_id, client);
  }
};

// The ASSERT leaves this function before error() is read on a result that holds a value; the
// calling test still continues.
void expect_error(const std::expected<json, api::ApiError>& result, std::uint16_t status,
                  std::string_view message) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().status, status);
  EXPECT_EQ(result.error().message, message);
  EXPECT_EQ(result.error().code, std::nullopt);
}

TEST_F(UploadStatusTest, UnknownAndForeignUploadsAreRefusedWithoutALogLine) {
  add_upload("upload-other", "phone-2");
  expect_error(status("upload-missing"), 404, "upload not found");
  expect_error(status("upload-other"), 403, "upload does not belong to paired device");
  // The Desktop session has no exception either.
  expect_error(status("upload-other", "desktop-ui"), 403,
               "upload does not belong to paired device");
  // The log file itself must be missing, so this also relies on the fixture and add_upload writing
  // nothing to it.
  EXPECT_FALSE(std::filesystem::exists(state::receiver_log_path(dir_.path())));
}

TEST_F(UploadStatusTest, ListsOnlyThisUploadsResourcesWithNullsForAbsentFields) {
  add_upload("upload-1").device_info = json{{"model", "iPhone15,2"}};
  add_upload("upload-2");
  state::NativeResource& pending = add_resource("r-pending", "upload-1", 10);
  // The colon-separated form used by EXIF comes back unchanged; the reply does not convert it.
  pending.captured_at = "2024:05:01 10:00:00";
  state::NativeResource& verified = add_resource("r-verified", "upload-1");
  // These 16 bytes, the 4 received for r-failed and the 0 for r-pending add up to the 20 in the
  // log line checked at the end.
  file_as_verified(verified, "0123456789abcdef");
  verified.started_at = "2024-05-02T00:00:01Z";
  verified.bytes_per_second = 1.5;
  state::NativeResource& failed = add_resource("r-failed", "upload-1", 8);
  failed.status = "failed";
  failed.received_bytes = 4;
  failed.error = "sha256 mismatch";
  // Shares its asset id with r-pending but belongs to another upload, so selecting by asset would
  // show up as a fourth entry.
  add_resource("r-elsewhere", "upload-2").asset_id = pending.asset_id;

  auto reply = status("upload-1");
  ASSERT_OK(reply);
  // The reply's own resources are put into the expected object, so this comparison covers only the
  // fields around them; the items are checked below.
  EXPECT_EQ(reply->dump(), json({{"device_id", "phone-1"},
                                 {"device_info", {{"model", "iPhone15,2"}}},
                                 {"device_name", "Phone"},
                                 {"resources", reply->at("resources")},
                                 {"storage_layout", "backup_space_root_by_media_date"},
                                 {"storage_path_pattern", "YYYY/MM"},
                                 {"upload_id", "upload-1"}})
                               .dump());
  // Keyed by id, so the checks do not depend on the order of the list.
  std::map<std::string, json> by_id;
  for (const json& item : reply->at("resources")) by_id[item.at("resource_id")] = item;
  ASSERT_EQ(by_id.size(), 3u);

  EXPECT_EQ(by_id["r-pending"], json::parse(R"({
    "asset_id": "asset-r-pending", "bytes_per_second": 0.0, "captured_at": "2024:05:01 10:00:00",
    "captured_month": null, "captured_year": null, "error": null, "filename": "r-pending.jpg",
    "final_path": null, "received_bytes": 0, "resource_id": "r-pending", "resource_type": "photo",
    "size": 10, "started_at": null, "status": "pending", "storage_date_source": null,
    "storage_relative_path": null, "updated_at": "2024-05-02T00:00:00Z"})"));
  EXPECT_EQ(by_id["r-verified"]["final_path"], *verified.final_path);
  EXPECT_EQ(by_id["r-verified"]["storage_relative_path"], "2024/05/r-verified.jpg");
  EXPECT_EQ(by_id["r-verified"]["storage_date_source"], "captured_at");
  EXPECT_EQ(by_id["r-verified"]["bytes_per_second"], 1.5);
  EXPECT_EQ(by_id["r-failed"]["error"], "sha256 mismatch");
  EXPECT_EQ(by_id["r-failed"]["status"], "failed");

  EXPECT_THAT(
      receiver_log(),
      ::testing::EndsWith("upload_status upload_id=upload-1 resources=3 received_bytes=20\n"));
}

TEST_F(UploadStatusTest, StoragePatternFollowsTheArchiveRule) {
  add_upload("upload-1").device_info.reset();
  // The rule is trimmed before it is matched, so " YYYY " works as YYYY. An empty or unknown rule
  // falls back to YYYY/MM.
  for (auto [rule, pattern] : {std::pair{"flat", "."}, std::pair{" YYYY ", "YYYY"},
                               std::pair{"", "YYYY/MM"}, std::pair{"weekly", "YYYY/MM"}}) {
    state_.archive_rule = rule;
    auto reply = status("upload-1");
    ASSERT_OK(reply);
    EXPECT_EQ(reply->at("storage_path_pattern"), pattern) << rule;
    // A device_info that was reset appears as null, whereas an upload without resources gives an
    // empty array.
    EXPECT_EQ(reply->at("device_info"), nullptr);
    EXPECT_EQ(reply->at("resources"), json::array());
  }
}

}  // namespace
}  // namespace corvanta::native_receiver::uploads
