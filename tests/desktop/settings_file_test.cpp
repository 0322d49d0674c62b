#include "desktop/settings_file.h"

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/settings_normalization.h"
#include "desktop_fixture.h"
#include "support/expected_matchers.h"
#include "support/scoped_env_var.h"

namespace corvanta::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using SettingsFileTest = DesktopFixture;

constexpr std::string_view kUnnormalised =
    R"({"backup_root":" /srv/a ","backup_spaces":[{"path":" /srv/a "},{"id":" b ","path":"/srv/b"}],)"
    R"("archive_rule":"FLAT","transfer_parallelism":3})";

struct FileStamp {
  std::string bytes;
  struct timespec modified {};
};

FileStamp stamp(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return FileStamp{testing::read_file(path), info.st_mtim};
}

TEST_F(SettingsFileTest, MissingFileGivesTheDefaultsAndCreatesNothing) {
  EXPECT_EQ(desktop_settings_path(), settings_file());
  auto settings = read_desktop_settings(desktop_settings_path());
  ASSERT_OK(settings);
  EXPECT_EQ(*settings, default_desktop_settings());
  EXPECT_EQ(settings->backup_root, library_root().native());
  EXPECT_FALSE(settings->backup_root_confirmed);
  EXPECT_TRUE(settings->backup_spaces.empty());
  // A regular file where a folder of the path belongs counts as missing too.
  testing::write_file(dir_ / "plain", "x");
  EXPECT_THAT(read_desktop_settings(dir_ / "plain" / "desktop-settings.json"),
              IsOkAndHolds(default_desktop_settings()));
  EXPECT_FALSE(std::filesystem::exists(home() / "Pictures"));
}

TEST_F(SettingsFileTest, OtherReadFailuresAreReported) {
  std::filesystem::create_directories(settings_file());  // a folder cannot be read as the file
  EXPECT_THAT(read_desktop_settings(settings_file()),
              IsErrorWith(StartsWith("unable to read desktop settings: Is a directory (os error 21)")));
}

TEST_F(SettingsFileTest, ReadingNeverWritesTheFile) {
  write_settings_text(kUnnormalised);
  FileStamp before = stamp(settings_file());
  for (int i = 0; i < 5; ++i) {
    auto settings = read_desktop_settings(settings_file());
    ASSERT_OK(settings);
    EXPECT_EQ(settings->backup_root, "/srv/a");
    EXPECT_EQ(settings->archive_rule, "flat");
    (void)load_desktop_settings_or_default();
    (void)effective_backup_root();
    (void)find_backup_space("b");
  }
  FileStamp after = stamp(settings_file());
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
  EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(settings_file().parent_path()), {}), 1);
}

TEST_F(SettingsFileTest, BrokenFilePrintsOneLinePerLoadAndGivesTheDefaults) {
  write_settings_text(R"({"transfer_parallelism":300})");
  EXPECT_THAT(read_desktop_settings(settings_file()),
              IsErrorWith(StartsWith("unable to parse desktop settings: invalid value: integer `300`, expected u8")));
  ::testing::internal::CaptureStderr();
  DesktopSettings first = load_desktop_settings_or_default();
  DesktopSettings second = load_desktop_settings_or_default();
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, default_desktop_settings());
  EXPECT_EQ(second, default_desktop_settings());
  const std::string line =
      "[Corvanta Desktop] unable to read desktop settings: unable to parse desktop settings: invalid value: "
      "integer `300`, expected u8 at line 1 column 28\n";
  EXPECT_EQ(printed, line + line);
  EXPECT_EQ(testing::read_file(settings_file()), R"({"transfer_parallelism":300})");
}

TEST_F(SettingsFileTest, EffectiveRootAndFindingSpaces) {
  write_settings_text("{}");
  auto empty = read_desktop_settings(settings_file());
  ASSERT_OK(empty);
  EXPECT_EQ(empty->backup_root, "");
  EXPECT_EQ(effective_backup_root(), library_root());

  write_settings_text(kUnnormalised);
  EXPECT_EQ(effective_backup_root(), std::filesystem::path("/srv/a"));
  auto b = find_backup_space("  b\t");
  ASSERT_OK(b);
  EXPECT_EQ(b->path, "/srv/b");
  EXPECT_THAT(find_backup_space("B"), IsErrorWith(std::string(kBackupSpaceNotConfigured)));
  auto generated = find_backup_space("space-" + short_sha256_hex("/srv/a") + "-1");
  EXPECT_OK(generated);
}

TEST_F(SettingsFileTest, EveryReadSeesTheEnvironmentAfresh) {
  testing::ScopedEnvVar other_home("HOME", (dir_ / "other").c_str());
  EXPECT_EQ(desktop_settings_path(), dir_ / "other" / "Pictures" / "Corvanta Library" / "settings" /
                                         "desktop-settings.json");
  testing::ScopedEnvVar no_home("HOME", nullptr);
  EXPECT_TRUE(desktop_settings_path().is_absolute());  // the password database's home, never "."
}

TEST_F(SettingsFileTest, WriteCreatesTheFolderAndReportsFailures) {
  ASSERT_OK(write_desktop_settings(default_desktop_settings()));
  EXPECT_THAT(read_desktop_settings(settings_file()), IsOkAndHolds(default_desktop_settings()));
  testing::ScopedEnvVar blocked_home("HOME", (dir_ / "plain").c_str());
  testing::write_file(dir_ / "plain", "x");
  EXPECT_THAT(write_desktop_settings(default_desktop_settings()),
              IsErrorWith(StartsWith("unable to create settings folder: ")));
}

TEST_F(SettingsFileTest, WriteLockIsOneProcessWideLock) {
  EXPECT_EQ(&desktop_settings_write_lock(), &desktop_settings_write_lock());
  auto guard = desktop_settings_write_lock().lock();
  ASSERT_TRUE(guard.has_value());
}

// A writer killed at any moment leaves one of the two records whole.
TEST_F(SettingsFileTest, WriteSurvivesSigkillAtAnyMoment) {
  DesktopSettings a = normalize_desktop_settings(default_desktop_settings());
  DesktopSettings b = a;
  b.archive_rule = "flat";
  b.backup_spaces.push_back(BackupSpace{"space-b", "B", "/srv/b", platform::VolumeIdentity{}, "1", "2"});
  ASSERT_OK(write_desktop_settings(a));
  const std::string bytes_a = testing::read_file(settings_file());
  ASSERT_OK(write_desktop_settings(b));
  const std::string bytes_b = testing::read_file(settings_file());
  ASSERT_NE(bytes_a, bytes_b);

  std::mt19937 random(21);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  for (int round = 0; round < 300; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      while (true) {
        (void)write_desktop_settings(a);
        (void)write_desktop_settings(b);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string now = testing::read_file(settings_file());
    ASSERT_TRUE(now == bytes_a || now == bytes_b) << "round " << round << ": " << now;
    auto parsed = parse_desktop_settings(now);
    ASSERT_OK(parsed);
  }
}

}  // namespace
}  // namespace corvanta::desktop
