// The row object of a library page, built from a resource and its row columns.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "library_fixture.h"
#include "native_receiver/library/library_resource_row.h"

namespace corvanta::native_receiver::library {
namespace {

using nlohmann::json;

// Builds library rows by calling build_library_resource_json directly, without the router, and
// compares members of the JSON it returns. The tests put uploads and resources into the in-memory
// state through the fixture and never store them, since the row comes from that state and the
// arguments. Those arguments are the resource, whether it counts as removed, the device id and
// name columns, and whether the desktop is asking.
class LibraryResourceRowTest : public LibraryFixture {};

TEST_F(LibraryResourceRowTest, CarriesThirtyMembersAndNeverTheStagingOrSpeedFields) {
  add_upload("up-1", "phone-1").device_info = json{{"model", "Pixel"}};
  state::NativeResource& r = add_resource("r1", "up-1");
  r.location_latitude = 52.5;
  // JSON has no infinity, so a coordinate that is not finite must come out as null.
  r.location_longitude = std::numeric_limits<double>::infinity();
  r.bytes_per_second = 1234.5;
  r.started_at = "2024-05-03T00:00:00Z";
  const json row = build_library_resource_json(state(), r, false, "", "", false);

  // The exact count catches a member added by mistake that the list of hidden names below does not
  // know.
  EXPECT_EQ(row.size(), 30u);
  for (const char* hidden : {"temp_path", "started_at", "last_saved_received_bytes", "last_saved_at_unix",
                             "speed_sample_received_bytes", "speed_sample_at_unix_ms", "bytes_per_second"}) {
    EXPECT_FALSE(row.contains(hidden)) << hidden;
  }
  EXPECT_EQ(row["location_latitude"], 52.5);
  EXPECT_TRUE(row["location_longitude"].is_null());
  EXPECT_EQ(row["device_id"], "phone-1");  // empty column: the upload's value
  EXPECT_EQ(row["device_name"], "phone-1 name");
  EXPECT_EQ(row["device_info"], (json{{"model", "Pixel"}}));
  EXPECT_EQ(row["upload_created_at"], "2024-05-02T00:00:00Z");
  EXPECT_EQ(row["storage_layout"], "backup_space_root_by_media_date");
  EXPECT_EQ(row["storage_path_pattern"], "YYYY/MM");
  EXPECT_EQ(row["device_presence"], "present");

  // Columns win over the upload; without an upload everything derived is empty.
  EXPECT_EQ(build_library_resource_json(state(), r, false, "col-dev", "Col Name", false)["device_id"],
            "col-dev");
  // No upload has this id, so the fallback for empty columns finds nothing: texts become empty and
  // device_info becomes null.
  r.upload_id = "up-gone";
  const json orphan = build_library_resource_json(state(), r, false, "", "", false);
  EXPECT_EQ(orphan["device_id"], "");
  EXPECT_EQ(orphan["device_name"], "");
  EXPECT_TRUE(orphan["device_info"].is_null());
  EXPECT_EQ(orphan["upload_created_at"], "");
}

TEST_F(LibraryResourceRowTest, FoundFilesAreUnknownToTheDesktopWhateverACleanupEventSaid) {
  add_upload("legacy-import", "legacy-import");
  const state::NativeResource& found = add_resource("f1", "legacy-import");
  // This upload id only begins with the legacy one, so a prefix comparison would wrongly report
  // the phone's resource as unknown.
  const state::NativeResource& phone = add_resource("p1", "legacy-import-not");
  struct Case {
    const state::NativeResource* resource;
    bool removed;
    bool desktop;
    std::string_view presence;
  };
  // For the found file the removed flag counts only while the desktop flag is false.
  const Case cases[] = {
      {&found, false, false, "present"}, {&found, true, false, "removed"},
      {&found, false, true, "unknown"},  {&found, true, true, "unknown"},
      {&phone, true, true, "removed"},   {&phone, false, true, "present"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_library_resource_json(state(), *c.resource, c.removed, "", "", c.desktop)["device_presence"],
              c.presence)
        << c.resource->resource_id << c.removed << c.desktop;
  }
}

TEST_F(LibraryResourceRowTest, StoragePathPatternFollowsTheNormalisedArchiveRule) {
  const state::NativeResource& r = add_resource("r1", "up-1");
  // " FLAT " matches only after trimming and lowercasing, and the unknown "weekly" falls back to
  // the same pattern as an empty rule.
  for (auto [rule, pattern] : {std::pair{" FLAT ", "."}, {"yyyy", "YYYY"}, {"", "YYYY/MM"}, {"weekly", "YYYY/MM"}}) {
    state().archive_rule = rule;
    EXPECT_EQ(build_library_resource_json(state(), r, false, "", "", false)["storage_path_pattern"], pattern)
        << rule;
  }
}

}  // namespace
}  // namespace corvanta::native_receiver::library
