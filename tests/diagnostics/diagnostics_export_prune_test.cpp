// Pruning a real exports folder whose files carry chosen modification times, read
// against a fixed clock.
#include "diagnostics/diagnostics_export_prune.h"

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace corvanta::diagnostics {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr std::uintmax_t kMiB = 1024 * 1024;

// The age counts back from the fixed clock, so a negative one puts the file in the future. The
// size has no effect on a directory.
struct Fixture {
  std::string name;
  std::int64_t age_seconds;
  std::uintmax_t size = 100;
  bool directory = false;
};

// The remaining set must name everything left in the folder, including the entries that pruning
// has to ignore.
struct Case {
  std::string what;
  std::vector<Fixture> files;
  std::string keep;                  // a file name, or empty
  std::set<std::string> remaining;   // after the prune
};

// The number only makes the names distinct. Age is taken from the modification time, which the
// test sets separately.
std::string export_name(int i) { return "corvanta-diagnostics-" + std::to_string(1700000000 + i) + ".json"; }

TEST(PruneDiagnosticExports, AgeCountAndSizeLimitsSpareTheKeptFile) {
  std::vector<Case> cases;
  {
    // The ages run from 3600 seconds for file 0 down to 2700 for file 15, and the new export has
    // age 0. That makes 17 files against a limit of 16, so only file 0, the oldest, goes.
    Case c{"16 recent exports and a new one keep 16", {}, export_name(99), {}};
    for (int i = 0; i < 16; ++i) {
      c.files.push_back({export_name(i), 3600 - i * 60});
      if (i > 0) c.remaining.insert(export_name(i));
    }
    c.files.push_back({export_name(99), 0});
    c.remaining.insert(export_name(99));
    cases.push_back(std::move(c));
  }
  // The age limit is 86400 seconds and includes that value. A file dated 500 seconds ahead of the
  // clock is not treated as old.
  cases.push_back({"a day old survives, a second more goes",
                   {{export_name(1), 86400}, {export_name(2), 86401}, {export_name(3), -500}},
                   "",
                   {export_name(1), export_name(3)}});
  cases.push_back({"the kept file survives any age", {{export_name(1), 90000}}, export_name(1), {export_name(1)}});
  // The kept file alone exceeds the 32 MiB limit. It still stays, and the other two go because
  // removing them is all that can be done to lower the total.
  cases.push_back({"40 MiB whose newest is 33 MiB keeps only the newest",
                   {{export_name(1), 300, 3 * kMiB}, {export_name(2), 200, 4 * kMiB}, {export_name(3), 0, 33 * kMiB}},
                   export_name(3),
                   {export_name(3)}});
  // The total is 10 + 10 + 13 = 33 MiB. Removing the oldest leaves 23, which is within the limit,
  // so the second file stays although it is old too.
  cases.push_back({"size limit takes the oldest first and stops at 32 MiB",
                   {{export_name(1), 300, 10 * kMiB}, {export_name(2), 200, 10 * kMiB}, {export_name(3), 100, 13 * kMiB}},
                   "",
                   {export_name(2), export_name(3)}});
  // The directory fits the name pattern but is no file, and "corvanta-diagnostics.json" lacks the
  // hyphen after the prefix. The last name needs no number to count as an export.
  cases.push_back({"other names and folders are left, any export name is pruned",
                   {{"corvanta-diagnostics-old.json", 90000, 0, true},
                    {"corvanta-diagnostics.json", 90000},
                    {"notes.json", 90000},
                    {"corvanta-diagnostics-notes.json", 90000}},
                   "",
                   {"corvanta-diagnostics-old.json", "corvanta-diagnostics.json", "notes.json"}});

  // With the clock fixed, the one-second difference between 86400 and 86401 does not depend on how
  // long the test runs.
  const auto now = testing::unix_time(1800000000);
  testing::FakeClockEnv clock(now);
  platform::ScopedEnv scoped(clock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path folder = dir.path() / "diagnostics";
    fs::create_directories(folder);
    for (const Fixture& f : c.files) {
      const fs::path path = folder / f.name;
      if (f.directory) {
        fs::create_directory(path);
      } else {
        testing::write_file(path, "");
        // Growing an empty file gives it the wanted size without writing megabytes of data.
        fs::resize_file(path, f.size);
      }
      // This comes last because writing and resizing both change the modification time. The
      // conversion is needed since file times may count from another epoch than the system clock.
      fs::last_write_time(path, fs::file_time_type::clock::from_sys(now - seconds(f.age_seconds)));
    }
    ASSERT_TRUE(prune_diagnostic_exports(folder, c.keep.empty() ? fs::path() : folder / c.keep).has_value());
    std::set<std::string> remaining;
    // Directory order is unspecified, so the names go into a set before they are compared.
    for (const auto& entry : fs::directory_iterator(folder)) remaining.insert(entry.path().filename().native());
    EXPECT_EQ(remaining, c.remaining);
  }
}

TEST(PruneDiagnosticExports, LinksAreNeverFollowedNorDeleted) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "diagnostics";
  fs::create_directories(folder);
  const fs::path outside = dir.path() / "precious.json";
  testing::write_file(outside, "keep me");
  // The target is well past the age limit, so code that judged a link by its target would find
  // something to delete. No fake clock is installed here, so the age is set from the real time.
  fs::last_write_time(outside, fs::file_time_type::clock::now() - seconds(200000));
  fs::create_symlink(outside, folder / "corvanta-diagnostics-link.json");
  ASSERT_TRUE(prune_diagnostic_exports(folder, {}).has_value());
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_symlink(folder / "corvanta-diagnostics-link.json"));
}

// A folder that was never created means there is nothing to prune, which counts as success.
TEST(PruneDiagnosticExports, MissingFolderSucceedsAndMaintenanceSparesNothing) {
  testing::TempDir dir;
  EXPECT_TRUE(prune_diagnostic_exports(dir.path() / "missing", {}).has_value());

  const fs::path folder = dir.path() / "diagnostics";
  fs::create_directories(folder);
  const fs::path old = folder / export_name(1);
  testing::write_file(old, "{}");
  fs::last_write_time(old, fs::file_time_type::clock::now() - seconds(100000));
  LogLocations locations;
  locations.diagnostics_dir = folder;
  // The export is 100000 seconds old, past the limit of 86400, but the backup folder is not yet
  // marked available. The same call after setting the flag deletes it, so the flag alone makes the
  // difference.
  run_storage_maintenance(locations, with_diagnostics_export_pruning({}));
  EXPECT_TRUE(fs::exists(old)) << "an unavailable backup folder is left alone";
  locations.primary_backup_folder_available = true;
  run_storage_maintenance(locations, with_diagnostics_export_pruning({}));
  EXPECT_FALSE(fs::exists(old));
}

}  // namespace
}  // namespace corvanta::diagnostics
