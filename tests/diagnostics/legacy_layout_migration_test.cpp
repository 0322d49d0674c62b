/*
 * Lays out backup folders in their legacy form, migrates them and checks where each file ended up.
 * Everything moves below the hidden .corvanta folder, and a file already there is never
 * overwritten: depending on its kind, the legacy file is dropped, left in place or moved under a
 * free name. The tests put files by relative path, call migrate() and read the tree back. Several
 * migrate twice, which shows that a later run picks up what an earlier one left.
 */
#include "diagnostics/legacy_layout_migration.h"

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace corvanta::diagnostics {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The heading tells a generated report from an owner's own notes, and only a file that starts like
// this may be deleted in favour of the hidden copy.
constexpr std::string_view kOwnReport = "# Corvanta Device Infos\n\nold\n";

// The backup root is a subfolder of the temporary directory, which leaves room beside it for files
// that the migration must not reach.
class LegacyLayoutMigrationTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "space"; }
  fs::path at(std::string_view relative) const { return root() / relative; }
  void put(std::string_view relative, std::string_view contents) {
    fs::create_directories(at(relative).parent_path());
    write_file(at(relative), contents);
  }
  bool exists(std::string_view relative) const {
    std::error_code ec;
    // The link itself is examined and not its target, so a dangling link still counts as present.
    return fs::symlink_status(at(relative), ec).type() != fs::file_type::not_found;
  }
  void migrate() { migrate_legacy_backup_layout(root().native()); }

  testing::TempDir dir_;
};

// Both legacy files go, for different reasons: the report yields to the existing hidden copy,
// while the index finds its new place free and moves there under its new name.
TEST_F(LegacyLayoutMigrationTest, SingleFilesMoveOrYieldToTheNewCopy) {
  put("DeviceInfos.md", kOwnReport);
  put(".corvanta/DeviceInfos.md", "hidden");
  put("corvanta_native_index.json", "{\"v\":1}");
  migrate();
  EXPECT_FALSE(exists("DeviceInfos.md"));
  EXPECT_EQ(read_file(at(".corvanta/DeviceInfos.md")), "hidden");
  EXPECT_FALSE(exists("corvanta_native_index.json"));
  EXPECT_EQ(read_file(at(".corvanta/receiver-index.json")), "{\"v\":1}");

  // With a hidden index in place the legacy one is dropped; the hidden stays.
  put("corvanta_native_index.json", "{\"v\":2}");
  // The hidden index keeps version 1, so the legacy copy loses even though it was written later.
  migrate();
  EXPECT_FALSE(exists("corvanta_native_index.json"));
  EXPECT_EQ(read_file(at(".corvanta/receiver-index.json")), "{\"v\":1}");
}

TEST_F(LegacyLayoutMigrationTest, AnOwnersDeviceInfosBesideTheHiddenOneStays) {
  put("DeviceInfos.md", "# My notes about my devices\n");
  put(".corvanta/DeviceInfos.md", "hidden");
  // Both names are taken and the text is not a generated report, so neither file may be touched.
  migrate();
  EXPECT_EQ(read_file(at("DeviceInfos.md")), "# My notes about my devices\n");

  fs::remove(at(".corvanta/DeviceInfos.md"));
  migrate();  // nothing in the way: the file moves as it is
  EXPECT_FALSE(exists("DeviceInfos.md"));
  EXPECT_EQ(read_file(at(".corvanta/DeviceInfos.md")), "# My notes about my devices\n");
}

// Two legacy folders feed one new folder. The older receiver.log finds its name taken and gets
// "-migrated-1" before the extension. The photo is no log, so it stays and keeps its folder alive,
// while the other folder ends up empty and is removed.
TEST_F(LegacyLayoutMigrationTest, LogFoldersMoveOnlyTheirLogsAndGoOnceEmpty) {
  put(".corvanta/logs/receiver.log", "current\n");
  put("logs/receiver.log", "older\n");
  put("logs/IMG_0001.JPG", "photo");
  put("logs/corvanta-recent-logs-1.txt", "export");
  put(".corvanta_logs/network-performance.log", "net\n");
  migrate();
  EXPECT_EQ(read_file(at(".corvanta/logs/receiver.log")), "current\n");
  EXPECT_EQ(read_file(at(".corvanta/logs/receiver-migrated-1.log")), "older\n");
  EXPECT_EQ(read_file(at(".corvanta/logs/corvanta-recent-logs-1.txt")), "export");
  EXPECT_EQ(read_file(at(".corvanta/logs/network-performance.log")), "net\n");
  EXPECT_EQ(read_file(at("logs/IMG_0001.JPG")), "photo");
  EXPECT_FALSE(exists("logs/receiver.log"));
  EXPECT_FALSE(exists(".corvanta_logs"));
}

// A folder whose name is free moves with all its contents. The folder "taken" is not merged with
// its namesake but moves as "taken-migrated-1", and LICENSE, having no extension, gets the suffix
// at its very end.
TEST_F(LegacyLayoutMigrationTest, TheTemporaryTreeMovesWholeBesideTakenNames) {
  put(".corvanta_tmp/a/b/part.bin", "deep");
  put(".corvanta_tmp/taken/new.bin", "new");
  put(".corvanta_tmp/LICENSE", "legacy");
  put(".corvanta/tmp/taken/old.bin", "old");
  put(".corvanta/tmp/LICENSE", "kept");
  migrate();
  EXPECT_EQ(read_file(at(".corvanta/tmp/a/b/part.bin")), "deep");
  EXPECT_EQ(read_file(at(".corvanta/tmp/taken/old.bin")), "old");
  EXPECT_EQ(read_file(at(".corvanta/tmp/taken-migrated-1/new.bin")), "new");
  EXPECT_EQ(read_file(at(".corvanta/tmp/LICENSE")), "kept");
  EXPECT_EQ(read_file(at(".corvanta/tmp/LICENSE-migrated-1")), "legacy");
  EXPECT_FALSE(exists(".corvanta_tmp"));
}

TEST_F(LegacyLayoutMigrationTest, RootTextIsTrimmedAndAnEmptyOneDoesNothing) {
  put("corvanta_native_index.json", "{}");
  // An empty root joined with a relative name would point into the working directory, so nothing
  // may be moved. Text made only of blanks becomes empty once trimmed.
  migrate_legacy_backup_layout("");
  migrate_legacy_backup_layout("  \t");
  EXPECT_TRUE(exists("corvanta_native_index.json"));
  migrate_legacy_backup_layout(" " + root().native() + "\n");
  EXPECT_TRUE(exists(".corvanta/receiver-index.json"));
}

// Links are tried at each level: in place of a whole folder, as an entry inside a real folder and
// in place of a single file. Following one would move or delete files outside the backup.
TEST_F(LegacyLayoutMigrationTest, LinksAreNeverFollowedNorMoved) {
  // An outside folder reached through links in place of every legacy item.
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside / "tree");
  write_file(outside / "receiver.log", "outside log\n");
  write_file(outside / "tree" / "f", "outside file");
  fs::create_directories(root());
  fs::create_directory_symlink(outside, at("logs"));
  fs::create_directory_symlink(outside / "tree", at(".corvanta_tmp"));
  fs::create_directories(at(".corvanta_logs"));
  fs::create_symlink(outside / "receiver.log", at(".corvanta_logs/receiver.log"));
  fs::create_symlink(outside / "receiver.log", at("corvanta_native_index.json"));
  migrate();
  EXPECT_TRUE(fs::is_symlink(at("logs")));
  EXPECT_TRUE(fs::is_symlink(at(".corvanta_tmp")));
  EXPECT_TRUE(fs::is_symlink(at(".corvanta_logs/receiver.log")));
  EXPECT_TRUE(fs::is_symlink(at("corvanta_native_index.json")));
  EXPECT_EQ(read_file(outside / "receiver.log"), "outside log\n");
  EXPECT_EQ(read_file(outside / "tree" / "f"), "outside file");
  EXPECT_FALSE(exists(".corvanta/logs/receiver.log"));
  EXPECT_FALSE(exists(".corvanta/tmp/f"));
  EXPECT_FALSE(exists(".corvanta/receiver-index.json"));
}

// The names tried are the original, then the suffixes 1 to 999, then one with the current Unix
// time and no extension. With all of them taken the file must stay where it is, since any move
// would overwrite something.
TEST_F(LegacyLayoutMigrationTest, WhenEveryNameIsTakenTheLegacyFileStays) {
  // The fixed clock makes the last name predictable, so the test can occupy it in advance and
  // later free it.
  testing::FakeClockEnv clock(testing::unix_time(1'700'000'000));
  platform::ScopedEnv scoped(clock);
  put(".corvanta_tmp/a.bin", "legacy");
  put(".corvanta/tmp/a.bin", "0");
  for (int n = 1; n <= 999; ++n) put(fmt::format(".corvanta/tmp/a-migrated-{}.bin", n), "n");
  put(".corvanta/tmp/a-migrated-1700000000", "last");
  migrate();
  EXPECT_EQ(read_file(at(".corvanta_tmp/a.bin")), "legacy");
  EXPECT_EQ(read_file(at(".corvanta/tmp/a-migrated-1700000000")), "last");

  // Only the last name is free now, so the file can land nowhere else, and the emptied legacy
  // folder goes too.
  fs::remove(at(".corvanta/tmp/a-migrated-1700000000"));
  migrate();
  EXPECT_EQ(read_file(at(".corvanta/tmp/a-migrated-1700000000")), "legacy");
  EXPECT_FALSE(exists(".corvanta_tmp"));
}

// A rename across file systems fails; the move falls back to an exclusive copy.
class CrossDeviceEnv : public platform::EnvWrapper {
 public:
  CrossDeviceEnv() : EnvWrapper(platform::posix_env()) {}
  // Every rename that must not overwrite reports EXDEV, the error for a move between file systems.
  // The class overrides nothing else, so copying and deleting still work on real files.
  std::expected<void, platform::IoError> rename_noreplace(const fs::path&, const fs::path&) override {
    return std::unexpected(platform::io_error_from_errno(EXDEV));
  }
};

// A single log and a nested folder cover both kinds of move. The legacy folders disappear only if
// the originals were deleted after copying.
TEST_F(LegacyLayoutMigrationTest, ACrossDeviceMoveCopiesAndRemovesTheOriginal) {
  CrossDeviceEnv cross_device;
  platform::ScopedEnv scoped(cross_device);
  put("logs/receiver.log", "older\n");
  put(".corvanta_tmp/sub/x", "x");
  migrate();
  EXPECT_EQ(read_file(at(".corvanta/logs/receiver.log")), "older\n");
  EXPECT_EQ(read_file(at(".corvanta/tmp/sub/x")), "x");
  EXPECT_FALSE(exists("logs"));
  EXPECT_FALSE(exists(".corvanta_tmp"));
}

}  // namespace
}  // namespace corvanta::diagnostics
