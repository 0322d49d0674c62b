/*
 * Clearing, measuring and maintenance run here on real files in a temporary folder, with the
 * locations passed in directly instead of being read from settings. The fixture builds one logs
 * folder and one diagnostics folder, and tests change a copy of its locations to model links,
 * missing folders or an unavailable drive. Links, a FIFO and a held lock check that clearing stays
 * within its folders and takes its turn with other log writers.
 */
#include "diagnostics/log_storage.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "diagnostics/log_folders.h"
#include "logs/log_file_lock.h"
#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::diagnostics {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The "outside" folder is not part of the locations. Links point into it, so a change there means
// that an operation followed a link.
class LogStorageTest : public ::testing::Test {
 protected:
  LogStorageTest() {
    logs_ = dir_ / "root" / ".corvanta" / "logs";
    diagnostics_ = dir_ / "root" / "diagnostics";
    fs::create_directories(logs_ / "sub");
    fs::create_directories(diagnostics_);
    fs::create_directories(dir_ / "outside");
  }
  // Filled by position, in the order log folders, desktop logs folder, diagnostics folder, flag,
  // available space roots. The last list is empty, so work done per space has nothing to visit.
  LogLocations locations() const {
    return {{logs_}, logs_, diagnostics_, /*primary_backup_folder_available=*/true, {}};
  }

  testing::TempDir dir_;
  fs::path logs_;
  fs::path diagnostics_;
};

TEST_F(LogStorageTest, ClearingEmptiesRegularFilesAndDeletesOnlyTheExports) {
  write_file(logs_ / "receiver.log", "line one\n");
  write_file(logs_ / "receiver.log.last-maintenance", "2024-01-01T00:00:00Z");
  write_file(logs_ / "notes.txt", "notes");
  write_file(logs_ / "sub" / "deep.log", "deep\n");
  write_file(dir_ / "outside" / "target.txt", "not a log");
  // Truncating through this link would empty a file outside the logs folder.
  fs::create_symlink(dir_ / "outside" / "target.txt", logs_ / "link.log");
  // Opening a FIFO for writing normally blocks until a reader appears, so a clear that did not
  // check the file type could hang here.
  ASSERT_EQ(::mkfifo((logs_ / "pipe.log").c_str(), 0600), 0);
  write_file(diagnostics_ / "corvanta-diagnostics-1700000000.json", "{}");
  write_file(diagnostics_ / "keep.json", "12345");

  auto summary = clear_log_storage(locations());
  ASSERT_OK(summary);
  for (const char* name : {"receiver.log", "receiver.log.last-maintenance", "notes.txt", "sub/deep.log"}) {
    EXPECT_TRUE(fs::is_regular_file(logs_ / name)) << name;
    EXPECT_EQ(fs::file_size(logs_ / name), 0u) << name;
  }
  EXPECT_TRUE(fs::is_symlink(logs_ / "link.log"));
  EXPECT_EQ(read_file(dir_ / "outside" / "target.txt"), "not a log");
  EXPECT_FALSE(fs::exists(diagnostics_ / "corvanta-diagnostics-1700000000.json"));
  EXPECT_EQ(read_file(diagnostics_ / "keep.json"), "12345");
  // Four emptied files, the untouched FIFO and keep.json; the link is not counted.
  EXPECT_EQ(serialize_log_storage_summary(*summary),
            "{\"path\":\"" + logs_.native() + "\",\"bytes\":5,\"file_count\":6}");
}

// Both entries are passed over without an error: the link because following it would empty a
// foreign folder, the missing one because there is nothing to clear. The diagnostics folder is
// empty in this test, so the count of zero covers the log folders too.
TEST_F(LogStorageTest, AFolderThatIsALinkIsNeitherEmptiedNorMeasured) {
  write_file(dir_ / "outside" / "a.log", "elsewhere\n");
  const fs::path linked = dir_ / "linked-logs";
  fs::create_directory_symlink(dir_ / "outside", linked);
  LogLocations with_link = locations();
  with_link.log_folders = {linked, dir_ / "missing"};
  auto summary = clear_log_storage(with_link);
  ASSERT_OK(summary);
  EXPECT_EQ(read_file(dir_ / "outside" / "a.log"), "elsewhere\n");
  EXPECT_EQ(summary->file_count, 0u);
}

// The diagnostics folder exists and is writable here. The flag alone keeps the export.
TEST_F(LogStorageTest, WithoutThePrimaryFolderTheExportsStay) {
  write_file(diagnostics_ / "corvanta-diagnostics-1.json", "{}");
  LogLocations unavailable = locations();
  unavailable.primary_backup_folder_available = false;
  ASSERT_OK(clear_log_storage(unavailable));
  EXPECT_TRUE(fs::exists(diagnostics_ / "corvanta-diagnostics-1.json"));
}

TEST_F(LogStorageTest, ClearingWaitsForTheLogLockSoCompactionCannotUndoIt) {
  const fs::path log = logs_ / "receiver.log";
  write_file(log, "old line\n");
  std::atomic<bool> done{false};
  std::thread clearing;
  {
    // The lock must be taken before the thread starts, otherwise the truncation could win the race
    // and the checks below would fail.
    auto lock = logs::lock_log_file(log);
    clearing = std::thread([&] {
      (void)truncate_log_files(logs_);
      done = true;
    });
    // The pause gives the thread time to reach the lock. If it starts late, the checks still pass,
    // so a slow machine cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(read_file(log), "old line\n");
  }
  // Joining has to wait until the block has ended and released the lock. Inside the block it would
  // deadlock, which is why the thread object is declared outside.
  clearing.join();
  EXPECT_EQ(fs::file_size(log), 0u);
}

// Being empty is not enough for deletion: only the migrated logs go, while an empty receiver.log,
// network log or text file stays.
TEST_F(LogStorageTest, MaintenanceDropsLegacyExportsAndEmptyMovedLogsOnly) {
  write_file(logs_ / "corvanta-recent-logs-2024.txt", "old export");
  write_file(logs_ / "receiver-migrated-1.log", "");
  write_file(logs_ / "receiver.log", "");
  write_file(logs_ / "network-performance.log", "");
  write_file(logs_ / "notes.txt", "");
  write_file(logs_ / "receiver-migrated-2.log", "[2020-01-01T00:00:00Z] long ago\n");
  int thumbnails = 0;
  // The first hook is left empty, so the run must get by without one.
  run_storage_maintenance(locations(), {{}, [&](const fs::path&) { ++thumbnails; }});
  EXPECT_FALSE(fs::exists(logs_ / "corvanta-recent-logs-2024.txt"));
  EXPECT_FALSE(fs::exists(logs_ / "receiver-migrated-1.log"));
  EXPECT_FALSE(fs::exists(logs_ / "receiver-migrated-2.log"));  // compacted to nothing, then dropped
  EXPECT_TRUE(fs::exists(logs_ / "receiver.log"));
  EXPECT_TRUE(fs::exists(logs_ / "network-performance.log"));
  EXPECT_TRUE(fs::exists(logs_ / "notes.txt"));
  EXPECT_EQ(thumbnails, 0);  // no available space listed
}

// Each entry pairs a folder with its availability. The desktop folder is used only when no space
// is configured at all: a single unavailable space gives an empty list, not a fallback. Paths are
// trimmed before comparing, so " /a " repeats "/a" and is listed once.
TEST(CollectLogFolders, DesktopFolderOnlyWithoutSpacesThenAvailableSpacesOnce) {
  const fs::path desktop = "/lib/.corvanta/logs";
  EXPECT_EQ(collect_log_folders({}, desktop), std::vector<fs::path>{desktop});
  EXPECT_EQ(collect_log_folders({{"/a", true}, {"/b", false}, {" /a ", true}, {"/c", true}}, desktop),
            (std::vector<fs::path>{"/a/.corvanta/logs", "/c/.corvanta/logs"}));
  EXPECT_EQ(collect_log_folders({{"/b", false}}, desktop), std::vector<fs::path>{});
}

// A regular file stands where a folder is expected, which makes the system report that it is not a
// directory. The two functions share that ending but name different subjects at the start.
TEST_F(LogStorageTest, ErrorsEndInTheirCause) {
  write_file(dir_ / "file", "x");
  std::uint64_t bytes = 0, files = 0;
  auto measured = measure_folder_usage(dir_ / "file", bytes, files);
  ASSERT_FALSE(measured);
  EXPECT_EQ(measured.error(), "unable to inspect Corvanta diagnostics: Not a directory (os error 20)");
  auto cleared = truncate_log_files(dir_ / "file");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "unable to inspect Corvanta logs: Not a directory (os error 20)");
}

}  // namespace
}  // namespace corvanta::diagnostics
