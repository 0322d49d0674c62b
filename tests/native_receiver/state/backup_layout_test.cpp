/*
 * Checks how a backup folder's storage paths are chosen and how older on-disk layouts are found,
 * removed or merged into the metadata folder. The first tests are pure text rules: an archive rule
 * picks the folder depth, and a relative path yields a year and month. The rest work on real files
 * in a temporary folder. The migration tests fill old and new folders, set up the replaced
 * environment's clock and renames, then call migrate() and check under which name each entry ended
 * up. Throughout, existing files must survive and links must not be followed.
 */
#include "native_receiver/state/backup_layout.h"

#include <chrono>
#include <filesystem>
#include <functional>

#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/archive_rule.h"
#include "native_receiver/state/legacy_migration.h"
#include "platform/env.h"
#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::state {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::read_file;
using corvanta::testing::TempDir;
using corvanta::testing::write_file;
using ::testing::HasSubstr;
using ::testing::Optional;

// Creates missing parent folders, so a test can name a deep path directly. This also brings back a
// legacy folder that an earlier migration removed.
void put(const fs::path& path, std::string_view contents) {
  fs::create_directories(path.parent_path());
  write_file(path, contents);
}

TEST(ArchiveRuleTest, NormalisesRulesAndPatterns) {
  struct Case {
    std::string_view in, rule, pattern;
  };
  // Rules are trimmed, including the Unicode ideographic and no-break spaces, and compared without
  // regard to case. An unknown rule such as "monthly", or an empty one, falls back to year and
  // month.
  for (const Case& c : {
           Case{" YYYY\t", "yyyy", "YYYY"},
           Case{"Flat", "flat", "."},
           Case{"\u3000flat\u00A0", "flat", "."},
           Case{"yyyy-mm", "yyyy-mm", "YYYY/MM"},
           Case{"YYYY-MM", "yyyy-mm", "YYYY/MM"},
           Case{"monthly", "yyyy-mm", "YYYY/MM"},
           Case{"", "yyyy-mm", "YYYY/MM"},
       }) {
    EXPECT_EQ(normalize_archive_rule(c.in), c.rule) << c.in;
    EXPECT_EQ(receiver_storage_path_pattern(c.in), c.pattern) << c.in;
  }
  fs::path root = "/backup";
  // The rule is normalised here too, so "FLAT" means the root itself. "other" takes the fallback
  // and gives 2024/05.
  EXPECT_EQ(storage_directory_for_archive_rule(root, "2024", "05", "FLAT"), root);
  EXPECT_EQ(storage_directory_for_archive_rule(root, "2024", "05", "yyyy"), root / "2024");
  EXPECT_EQ(storage_directory_for_archive_rule(root, "2024", "05", "other"), root / "2024" / "05");
  // Backslashes become slashes, and the byte FF, which is not valid UTF-8, becomes the three-byte
  // replacement character.
  EXPECT_EQ(path_text_with_forward_slashes("a\\b/c\xFF"), "a/b/c\xEF\xBF\xBD");
}

TEST(ArchiveRuleTest, CapturedYearMonth) {
  CapturedYearMonth may{"2024", "05"};
  EXPECT_THAT(captured_year_month_from_relative_path("2024/05/IMG_1.HEIC"), Optional(may));
  EXPECT_THAT(captured_year_month_from_relative_path("2024\\05\\IMG_1.HEIC"), Optional(may));
  EXPECT_THAT(captured_year_month_from_relative_path(" 2024 / 05 /x"), Optional(may));
  // Refused in turn: a file name where the month belongs, month 13, a two-digit year, no folders,
  // month 00, a one-digit month, and a year in Arabic-Indic digits. The last shows that only ASCII
  // digits count, although the others are digits in Unicode too.
  for (std::string_view path : {"2024/IMG_1.HEIC", "2024/13/x.jpg", "24/05/x.jpg", "IMG_1.HEIC",
                                "2024/00/x.jpg", "2024/5/x.jpg", "\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4/05/x"}) {
    EXPECT_EQ(captured_year_month_from_relative_path(path), std::nullopt) << path;
  }
  // One missing part makes the whole result empty; no default year or month is filled in.
  EXPECT_EQ(parse_captured_year_month(std::nullopt, "05"), std::nullopt);
  EXPECT_THAT(parse_captured_year_month(" 2024\n", "12 "), Optional(CapturedYearMonth{"2024", "12"}));
}

TEST(BackupLayoutTest, AvailabilityAndLegacyIndexFiles) {
  TempDir dir;
  EXPECT_OK(ensure_backup_folder_available(dir.path()));
  // A regular file at the path is as unavailable as a missing folder and gives the same kind of
  // error.
  put(dir / "file", "x");
  EXPECT_THAT(ensure_backup_folder_available(dir / "file"), IsErrorWith(std::string(kBackupFolderUnavailable)));
  EXPECT_THAT(ensure_backup_folder_available(dir / "gone"),
              IsErrorWith("The backup folder is unavailable. Connect the original drive or choose another folder."));

  fs::path root = dir.path();
  fs::create_directories(metadata_dir(root));
  EXPECT_EQ(find_legacy_receiver_index_file(root), std::nullopt);
  put(root / "corvanta_native_index.json", "{}");
  fs::create_directory(metadata_dir(root) / "receiver-index.json");  // a folder does not count
  EXPECT_THAT(find_legacy_receiver_index_file(root), Optional(root / "corvanta_native_index.json"));
  // Once a real file replaces the folder of that name, it wins over the file in the root, so the
  // order of the search matters when both exist.
  fs::remove(metadata_dir(root) / "receiver-index.json");
  put(metadata_dir(root) / "receiver-index.json", "{}");
  EXPECT_THAT(find_legacy_receiver_index_file(root), Optional(metadata_dir(root) / "receiver-index.json"));

  EXPECT_OK(remove_legacy_receiver_index_files(root));
  EXPECT_FALSE(fs::exists(metadata_dir(root) / "receiver-index.json"));
  EXPECT_FALSE(fs::exists(root / "corvanta_native_index.json"));
  // Neither file exists any more, and that counts as success, so the cleanup can be repeated.
  EXPECT_OK(remove_legacy_receiver_index_files(root));
}

// The link's target is a valid index file, so only a check of the entry itself, not of what it
// points to, can rule it out. Cleanup must leave the target alone as well.
TEST(BackupLayoutTest, LinksAreNotLegacyIndexFiles) {
  TempDir dir;
  put(dir / "elsewhere.json", "{}");
  fs::create_symlink(dir / "elsewhere.json", dir / "corvanta_native_index.json");
  EXPECT_EQ(find_legacy_receiver_index_file(dir.path()), std::nullopt);
  EXPECT_OK(remove_legacy_receiver_index_files(dir.path()));
  EXPECT_TRUE(fs::exists(dir / "elsewhere.json"));
}

TEST(BackupLayoutTest, LegacyCleanupFailureNamesThePath) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir dir;
  fs::create_directories(metadata_dir(dir.path()));
  put(metadata_dir(dir.path()) / "receiver-index.json", "{}");
  put(dir / "corvanta_native_index.json", "{}");
  // Deleting a file needs write permission on its folder. Read and execute still let the file be
  // found, so the failure comes from the removal and not from the search.
  fs::permissions(metadata_dir(dir.path()), fs::perms::owner_read | fs::perms::owner_exec);
  auto removed = remove_legacy_receiver_index_files(dir.path());
  // Restored before any check, so the temporary folder can be deleted whatever the result.
  fs::permissions(metadata_dir(dir.path()), fs::perms::owner_all);
  EXPECT_THAT(removed, IsErrorWith(fmt::format(
                           "receiver index migration committed but legacy index cleanup failed at {}: "
                           "Permission denied (os error 13)",
                           (metadata_dir(dir.path()) / "receiver-index.json").string())));
  EXPECT_TRUE(fs::exists(dir / "corvanta_native_index.json"));  // the second file is not tried
}

// Fixed clock for the last-resort name; rename_noreplace can be made to lose a race.
class MigrationEnv : public platform::EnvWrapper {
 public:
  MigrationEnv() : EnvWrapper(platform::posix_env()) {}
  // A fixed time makes the last-resort name predictable: it ends in 1700000000.
  std::chrono::system_clock::time_point system_now() override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  }
  std::expected<void, platform::IoError> rename_noreplace(const fs::path& from, const fs::path& to) override {
    // Runs after the caller has chosen a target name and just before the real rename, which is the
    // moment when another process could take that name.
    if (before_rename) before_rename(to);
    // EXDEV is what a rename across file systems returns, so the caller has to move the data in
    // another way.
    if (fail_renames) return std::unexpected(platform::io_error_from_errno(EXDEV));
    return target().rename_noreplace(from, to);
  }
  std::function<void(const fs::path&)> before_rename;
  bool fail_renames = false;
};

class MigrationTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path(); }
  fs::path logs() const { return metadata_dir(root()) / "logs"; }
  fs::path tmp() const { return metadata_dir(root()) / "tmp"; }
  // Moves two old folders from the root into subfolders of the metadata folder. logs() and tmp()
  // must name the same places, since the tests look for the results there.
  void migrate() {
    migrate_legacy_metadata_folder(root(), ".corvanta_logs", ".corvanta", "logs");
    migrate_legacy_metadata_folder(root(), ".corvanta_tmp", ".corvanta", "tmp");
  }

  TempDir dir_;
  MigrationEnv env_;
  // Member order matters: the override refers to env_, so it is declared last and removed first,
  // and the temporary folder is deleted last.
  platform::ScopedEnv scoped_{env_};
};

// A clashing entry gets a numbered name and the current one is untouched. The number goes before
// the extension, as in "receiver-migrated-1.log"; ".keep" counts as a name without extension, so
// the number goes at its end. A clashing folder moves whole under a new name, so chunks from two
// uploads called "upload-1" never mix.
TEST_F(MigrationTest, MergesWithoutOverwritingAndNamesClashes) {
  put(root() / ".corvanta_logs" / "receiver.log", "legacy");
  put(root() / ".corvanta_logs" / "old.log", "old");
  put(logs() / "receiver.log", "current");
  put(root() / ".corvanta_tmp" / "upload-1" / "res-1", "legacy chunk");
  put(root() / ".corvanta_tmp" / ".keep", "");
  put(tmp() / "upload-1" / "res-2", "current chunk");
  put(tmp() / ".keep", "");
  migrate();

  EXPECT_EQ(read_file(logs() / "receiver.log"), "current");
  EXPECT_EQ(read_file(logs() / "receiver-migrated-1.log"), "legacy");
  EXPECT_EQ(read_file(logs() / "old.log"), "old");
  EXPECT_EQ(read_file(tmp() / "upload-1" / "res-2"), "current chunk");
  EXPECT_EQ(read_file(tmp() / "upload-1-migrated-1" / "res-1"), "legacy chunk");
  EXPECT_TRUE(fs::exists(tmp() / ".keep-migrated-1"));
  EXPECT_FALSE(fs::exists(root() / ".corvanta_logs"));
  EXPECT_FALSE(fs::exists(root() / ".corvanta_tmp"));
}

TEST_F(MigrationTest, NumbersOnUntilFreeThenTheClock) {
  put(root() / ".corvanta_logs" / "a.txt", "legacy");
  put(logs() / "a.txt", "0");
  put(logs() / "a-migrated-1.txt", "1");
  migrate();
  EXPECT_EQ(read_file(logs() / "a-migrated-2.txt"), "legacy");

  // With all numbers from 1 to 999 taken, the name falls back to the clock's seconds and drops the
  // extension: "b-migrated-1700000000".
  for (int n = 1; n <= 999; ++n) put(logs() / fmt::format("b-migrated-{}.txt", n), "");
  put(logs() / "b.txt", "");
  put(root() / ".corvanta_logs" / "b.txt", "legacy b");
  put(root() / ".corvanta_logs" / "c.txt", "legacy c");
  for (int n = 1; n <= 999; ++n) put(logs() / fmt::format("c-migrated-{}.txt", n), "");
  put(logs() / "c.txt", "");
  // For this entry even the clock name is in use, which leaves no free name to try.
  put(logs() / "c-migrated-1700000000", "taken");
  migrate();
  EXPECT_EQ(read_file(logs() / "b-migrated-1700000000"), "legacy b");
  // The last-resort name is taken as well: the entry stays where it is.
  EXPECT_EQ(read_file(logs() / "c-migrated-1700000000"), "taken");
  EXPECT_EQ(read_file(root() / ".corvanta_logs" / "c.txt"), "legacy c");
}

TEST_F(MigrationTest, ATargetThatAppearsMeanwhileIsNotReplaced) {
  put(root() / ".corvanta_logs" / "receiver.log", "legacy");
  // The target is free when the name is chosen and taken when the rename runs. The rename must
  // refuse to replace it, so both contents survive, the old one in its old place.
  env_.before_rename = [](const fs::path& to) { put(to, "raced in"); };
  migrate();
  EXPECT_EQ(read_file(logs() / "receiver.log"), "raced in");
  EXPECT_EQ(read_file(root() / ".corvanta_logs" / "receiver.log"), "legacy");
}

// With every rename failing, the content is copied and the source then removed, as the vanished
// legacy folder shows. The naming of clashes is the same as for a rename: "note" becomes
// "note-migrated-1".
TEST_F(MigrationTest, FailedRenamesFallBackToCopyAndMerge) {
  put(root() / ".corvanta_tmp" / "upload-1" / "res-1", "chunk");
  put(root() / ".corvanta_tmp" / "note", "n");
  put(tmp() / "note", "current");
  env_.fail_renames = true;
  migrate();
  EXPECT_EQ(read_file(tmp() / "upload-1" / "res-1"), "chunk");
  EXPECT_EQ(read_file(tmp() / "note"), "current");
  EXPECT_EQ(read_file(tmp() / "note-migrated-1"), "n");
  EXPECT_FALSE(fs::exists(root() / ".corvanta_tmp"));
}

TEST_F(MigrationTest, LinksAreNeitherFollowedNorMoved) {
  // A second temporary folder stands for data outside the backup. Following any of the links would
  // copy or move its file into the metadata folder.
  TempDir outside;
  put(outside / "private.txt", "keep out");
  fs::create_directory(root() / ".corvanta_logs");
  fs::create_directory_symlink(outside.path(), root() / ".corvanta_logs" / "escape");
  fs::create_symlink(outside / "private.txt", root() / ".corvanta_logs" / "file-link");
  // A legacy folder that is itself a link is not migrated at all.
  fs::create_directory_symlink(outside.path(), root() / ".corvanta_tmp");
  migrate();
  EXPECT_TRUE(fs::is_symlink(root() / ".corvanta_logs" / "escape"));
  EXPECT_TRUE(fs::is_symlink(root() / ".corvanta_logs" / "file-link"));
  // This file would appear here if the linked legacy folder had been walked like a real one.
  EXPECT_FALSE(fs::exists(tmp() / "private.txt"));
  EXPECT_EQ(read_file(outside / "private.txt"), "keep out");
  EXPECT_TRUE(fs::is_symlink(root() / ".corvanta_tmp"));
}

}  // namespace
}  // namespace corvanta::native_receiver::state
