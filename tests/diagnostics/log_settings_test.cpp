// The log operations that find their folders through the desktop settings file:
// a temporary home holds a real settings file, and the spaces are real folders
// (or missing ones, or ones whose recorded drive is not the one they are on).
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/desktop_fixture.h"
#include "diagnostics/log_storage.h"
#include "diagnostics/recent_logs.h"
#include "platform/utc_time.h"
#include "support/expected_matchers.h"

namespace corvanta::diagnostics {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::read_file;
using testing::write_file;

// Tests first call configure() to write the settings, then call log operations that take no folder
// arguments and so must find their folders through that file. A later configure() call puts a new
// list of spaces in force within the same test.
class LogSettingsTest : public desktop::DesktopFixture {
 protected:
  LogSettingsTest() {
    // "b" is left out on purpose: it is the space whose folder is missing. "c" does exist, so when
    // it is skipped the reason can only be its recorded drive.
    for (const char* name : {"d", "c", "a"}) {
      fs::create_directories(logs(name));
      fs::create_directories(space(name) / "diagnostics");
    }
    fs::create_directories(library_root() / ".corvanta" / "logs");
  }

  fs::path space(std::string_view name) const { return dir_ / "spaces" / name; }
  fs::path logs(std::string_view name) const { return space(name) / ".corvanta" / "logs"; }

  // The spaces in this order; a name starting with "!" records a drive that the
  // folder is not on.
  void configure(const std::vector<std::string>& names) {
    // The JSON is put together by hand without escaping, so names and the temporary path must not
    // contain quotes or backslashes.
    std::string spaces;
    for (const std::string& entry : names) {
      const bool other_drive = entry.starts_with("!");
      const std::string name = other_drive ? entry.substr(1) : entry;
      if (!spaces.empty()) spaces += ',';
      spaces += R"({"id":")" + name + R"(","name":")" + name + R"(","path":")" + space(name).native() + '"';
      // Without this field an entry records no drive at all, and the tests expect such a space to
      // be available as long as its folder exists.
      if (other_drive) spaces += R"(,"volume_uuid":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0])";
      spaces += '}';
    }
    write_settings_text(R"({"backup_spaces":[)" + spaces + "]}");
  }
};

// The names are deliberately not in alphabetical order: "d" before "a" would come out reversed if
// the locations were sorted instead of following the settings.
TEST_F(LogSettingsTest, LocationsFollowTheSettingsOrderAndListOnlyAvailableSpaces) {
  // No settings file: the desktop logs folder of the library root alone.
  const fs::path library_logs = library_root() / ".corvanta" / "logs";
  EXPECT_EQ(desktop_logs_dir(), library_logs);
  EXPECT_EQ(collect_log_folders(), std::vector<fs::path>{library_logs});
  // With no space configured there is no backup folder that could be unavailable, so the flag is
  // true.
  EXPECT_TRUE(read_log_locations().primary_backup_folder_available);

  // "b" is missing, "c" is recorded on another drive.
  configure({"d", "b", "!c", "a"});
  LogLocations locations = read_log_locations();
  EXPECT_EQ(locations.log_folders, (std::vector<fs::path>{logs("d"), logs("a")}));
  EXPECT_EQ(locations.available_space_roots, (std::vector<fs::path>{space("d"), space("a")}));
  EXPECT_EQ(locations.desktop_logs_dir, logs("d"));  // the backup root follows the first space
  EXPECT_EQ(locations.diagnostics_dir, space("d") / "diagnostics");
  EXPECT_TRUE(locations.primary_backup_folder_available);

  // An unavailable first space: no desktop logs folder while a space is configured.
  configure({"b", "a"});
  // The two results differ here: the desktop folder still points into the missing "b", while the
  // list of folders to work on holds only "a". Code that writes to the desktop folder must
  // therefore look at the flag first.
  locations = read_log_locations();
  EXPECT_EQ(locations.log_folders, std::vector<fs::path>{logs("a")});
  EXPECT_EQ(locations.desktop_logs_dir, logs("b"));
  EXPECT_FALSE(locations.primary_backup_folder_available);
}

// The logs of "c" and of the library root are filled as well, although neither folder is listed.
// They act as controls that must come through the clearing unchanged.
TEST_F(LogSettingsTest, ClearingAndMeasuringTouchOnlyTheListedFolders) {
  configure({"d", "!c", "a"});
  write_file(logs("d") / "receiver.log", "x\n");
  write_file(logs("a") / "receiver-migrated-1.log", "yy\n");
  write_file(logs("c") / "receiver.log", "keep\n");
  write_file(library_root() / ".corvanta" / "logs" / "network-performance.log", "net\n");
  write_file(space("d") / "diagnostics" / "corvanta-diagnostics-1700000000.json", "{}");
  write_file(space("d") / "diagnostics" / "notes.json", "abc");

  auto before = summarize_log_storage();
  ASSERT_OK(before);
  // The terms are "x\n", "yy\n", "{}" and "abc": 10 bytes in 4 files. The unlisted folders add
  // nothing.
  EXPECT_EQ(*before, (LogStorageSummary{logs("d").native(), 2 + 3 + 2 + 3, 4}));

  auto cleared = clear_corvanta_logs();
  ASSERT_OK(cleared);
  // Clearing reports what is left, not what was removed. The two logs still count as files of zero
  // bytes, the export is gone, and notes.json supplies the 3 bytes, which makes 3 files.
  EXPECT_EQ(*cleared, (LogStorageSummary{logs("d").native(), 3, 3}));
  EXPECT_EQ(fs::file_size(logs("d") / "receiver.log"), 0u);
  EXPECT_EQ(fs::file_size(logs("a") / "receiver-migrated-1.log"), 0u);
  EXPECT_EQ(read_file(logs("c") / "receiver.log"), "keep\n");
  EXPECT_EQ(read_file(library_root() / ".corvanta" / "logs" / "network-performance.log"), "net\n");
  EXPECT_FALSE(fs::exists(space("d") / "diagnostics" / "corvanta-diagnostics-1700000000.json"));
}

// The exports belong to the first configured space, so its drive mismatch protects them even
// though the folder can be reached on disk. The other space is still cleared, and the call as a
// whole succeeds.
TEST_F(LogSettingsTest, WithAnUnavailablePrimaryFolderTheExportsStay) {
  configure({"!c", "a"});
  write_file(space("c") / "diagnostics" / "corvanta-diagnostics-1.json", "{}");
  write_file(logs("a") / "receiver.log", "x\n");
  ASSERT_OK(clear_corvanta_logs());
  EXPECT_TRUE(fs::exists(space("c") / "diagnostics" / "corvanta-diagnostics-1.json"));
  EXPECT_EQ(fs::file_size(logs("a") / "receiver.log"), 0u);
}

// The same legacy export is placed in three spaces, so the one left in "c" shows that the space
// was skipped and not that the name failed to match.
TEST_F(LogSettingsTest, StorageMaintenanceVisitsTheAvailableSpacesOnly) {
  configure({"d", "!c", "a"});
  for (const char* name : {"d", "c", "a"}) write_file(logs(name) / "corvanta-recent-logs-1.txt", "old");
  std::vector<fs::path> thumbnails;
  std::vector<fs::path> diagnostics;
  // The first hook gets the diagnostics folder of the primary space only, the second gets the root
  // of each available space in settings order. Both lambdas append to local vectors by reference,
  // so those must outlive the call.
  run_storage_maintenance(StorageMaintenanceHooks{
      [&](const fs::path& dir) { diagnostics.push_back(dir); },
      [&](const fs::path& root) { thumbnails.push_back(root); }});
  EXPECT_FALSE(fs::exists(logs("d") / "corvanta-recent-logs-1.txt"));
  EXPECT_FALSE(fs::exists(logs("a") / "corvanta-recent-logs-1.txt"));
  EXPECT_TRUE(fs::exists(logs("c") / "corvanta-recent-logs-1.txt"));
  EXPECT_THAT(diagnostics, ElementsAre(space("d") / "diagnostics"));
  EXPECT_THAT(thumbnails, ElementsAre(space("d"), space("a")));
}

TEST_F(LogSettingsTest, RecentLogsFindTheSpaceAndRefuseAnUnavailableOne) {
  configure({"a", "b", "!c"});
  // A stamp of the current time keeps the line inside the recent window, so its absence could not
  // be blamed on age.
  const std::string line = "[" + platform::format_utc_now() + "] receiver_started";
  write_file(logs("a") / "receiver.log", line + "\n");
  // "c" also has a line to return, which shows that the refusal below comes from the drive check
  // and not from an empty log.
  write_file(logs("c") / "receiver.log", line + "\n");

  auto found = backup_space_recent_logs(" a\t");
  ASSERT_OK(found);
  EXPECT_EQ(found->space_id, "a");  // as stored, not as asked
  EXPECT_THAT(found->lines, ElementsAre(line));

  // An unknown id and a known but unavailable space give different messages. A missing folder and
  // a wrong drive share one.
  EXPECT_THAT(backup_space_recent_logs("z"), IsErrorWith(std::string("backup space is not configured")));
  const std::string unavailable =
      "The backup folder is unavailable. Connect the original drive or choose another folder.";
  EXPECT_THAT(backup_space_recent_logs("b"), IsErrorWith(unavailable));
  EXPECT_FALSE(fs::exists(space("b")));  // nothing moved or maintained into being
  EXPECT_THAT(backup_space_recent_logs("c"), IsErrorWith(unavailable));
}

}  // namespace
}  // namespace corvanta::diagnostics
