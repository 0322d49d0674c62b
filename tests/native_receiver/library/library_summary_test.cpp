// GET /api/v1/library/summary through the router, and the progress JSON form.
#include <algorithm>

#include <gtest/gtest.h>

#include "library_fixture.h"
#include "native_receiver/library/media_discovery_progress_json.h"

namespace corvanta::native_receiver::library {
namespace {

using nlohmann::json;

// Requests the library summary through the fixture's get() and compares the figures with a state
// whose totals can be added up by hand. The populated test fills uploads, resources and a cleanup
// event in memory, then calls store() before it asks. A separate test without a receiver checks
// the text form of a discovery progress record, which the summary also carries under
// media_discovery.
class LibrarySummaryTest : public LibraryFixture {};

TEST_F(LibrarySummaryTest, AFreshSpaceHasExactlySeventeenZeroKeys) {
  auto [status, summary] = get("/api/v1/library/summary");
  ASSERT_EQ(status, 200) << summary.dump();
  const json zero_progress = {{"cancellation_requested", false}, {"cancelled", false},
                              {"completed_at", nullptr},         {"error", nullptr},
                              {"hashed_files", 0},               {"imported_bytes", 0},
                              {"imported_files", 0},             {"running", false},
                              {"scanned_files", 0},              {"started_at", nullptr}};
  // Comparing the whole object makes a missing key fail as well as an extra one. Presence and
  // media counts keep their zero entries, while resource_counts has no entry for a status that
  // does not occur.
  const json expected = {
      {"backup_root", dir_.path().string()},
      {"database_path", state::index_database_path(dir_.path()).string()},
      {"device_count", 0},
      {"device_presence_counts", {{"present", 0}, {"removed", 0}, {"unknown", 0}}},
      {"latest_upload_at", nullptr},
      {"media_counts", {{"other", 0}, {"photo", 0}, {"video", 0}}},
      {"media_discovery", zero_progress},
      {"resource_counts", json::object()},
      {"stored_resources", 0},
      {"total_bytes", 0},
      {"total_resources", 0},
      {"verified_bytes", 0},
      {"verified_file_bytes", 0},
      {"verified_files", 0},
      {"verified_on_device_bytes", 0},
      {"verified_on_device_resources", 0},
      {"verified_resources", 0},
  };
  EXPECT_EQ(summary, expected);
  EXPECT_EQ(get("/api/v1/library/summary", std::nullopt).first, 401);
}

TEST_F(LibrarySummaryTest, ASharedFileCountsOnceAndPresenceSplitsPhoneFoundAndRemoved) {
  add_upload("up-1", "phone-1", "2024-05-02T00:00:00Z");
  add_upload("up-2", "phone-1", "2024-05-04T00:00:00Z");
  add_upload("legacy-import", "legacy-import", "2024-01-01T00:00:00Z");
  // The second manifest's asset has the same content and shares r1's stored file,
  // its path written with backslashes.
  const std::string stored = (dir_.path() / "2024" / "05" / "IMG_r1.JPG").string();
  add_resource("r1", "up-1", 1000).final_path = stored;
  std::string backslashed = stored;
  // Both spellings must count as one path; compared as raw text they would make verified_files 3
  // instead of 2.
  std::ranges::replace(backslashed, '/', '\\');
  add_resource("r2", "up-2", 1000).final_path = backslashed;
  add_resource("found", "legacy-import", 50).final_path = (dir_.path() / "old.jpg").string();
  // A failed resource stays out of the verified figures, so its 7 bytes appear in neither byte
  // total below.
  add_resource("gone", "up-1", 7).status = "failed";
  add_cleanup_event({"gone"});
  store();

  auto [status, summary] = get("/api/v1/library/summary");
  ASSERT_EQ(status, 200) << summary.dump();
  EXPECT_EQ(summary["verified_resources"], 3);
  EXPECT_EQ(summary["verified_files"], 2);
  // Resources are summed one by one here, 1000 + 1000 + 50, while verified_file_bytes takes the
  // shared file once, 1000 + 50.
  EXPECT_EQ(summary["verified_bytes"], 2050);
  EXPECT_EQ(summary["verified_file_bytes"], 1050);
  // r1 and r2 are present, the found file is unknown, and "gone" counts as removed although its
  // upload failed.
  EXPECT_EQ(summary["device_presence_counts"], (json{{"present", 2}, {"removed", 1}, {"unknown", 1}}));
  EXPECT_EQ(summary["verified_on_device_resources"], 2);
  EXPECT_EQ(summary["device_count"], 2);  // phone-1 and the found files' device
  // The newest upload was added second of three, so neither the first nor the last one added would
  // give this value.
  EXPECT_EQ(summary["latest_upload_at"], "2024-05-04T00:00:00Z");
  EXPECT_EQ(summary["resource_counts"], (json{{"failed", 1}, {"verified", 3}}));
  // Media counts cover the failed resource too: three verified and one failed.
  EXPECT_EQ(summary["media_counts"]["photo"], 4);

  // Phone and Desktop session read the same bytes.
  EXPECT_EQ(get_raw("/api/v1/library/summary", kPhoneToken),
            get_raw("/api/v1/library/summary", kDesktopToken));
}

TEST(MediaDiscoveryProgressJsonTest, WritesTheTenKeysWithTextsOrNull) {
  state::MediaDiscoveryProgress progress;
  progress.running = true;
  progress.cancellation_requested = true;
  progress.scanned_files = 3;
  // The largest unsigned 64-bit value would turn negative in a signed integer and lose digits in a
  // double.
  progress.imported_bytes = 18446744073709551615ull;
  progress.started_at = "2024-06-01T12:00:00Z";
  progress.error = "disk gone";
  // Comparing the dumped text fixes the key order and the null for unset texts as well as the
  // values.
  EXPECT_EQ(serialize_media_discovery_progress(progress).dump(),
            R"({"cancellation_requested":true,"cancelled":false,"completed_at":null,"error":"disk gone",)"
            R"("hashed_files":0,"imported_bytes":18446744073709551615,"imported_files":0,"running":true,)"
            R"("scanned_files":3,"started_at":"2024-06-01T12:00:00Z"})");
}

}  // namespace
}  // namespace corvanta::native_receiver::library
