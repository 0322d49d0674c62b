/*
 * Exercises the checks that decide whether a folder can hold backups: one group validates a
 * directory by writing a probe into it, the other asks whether a configured space can be reached
 * on the volume recorded for it. The tests work on real temporary directories and install a
 * substitute environment through ScopedEnv where a failure or a volume identity cannot be arranged
 * on disk. Each scope is declared after the environment it refers to, so it ends first. Most error
 * texts are compared word for word, so rewording a message in the checks breaks these tests.
 */
#include "desktop/backup_folder_checks.h"

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/backup_layout.h"
#include "platform/env.h"
#include "support/expected_matchers.h"
#include "support/fake_volume_env.h"
#include "support/mount_namespace.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace corvanta::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using native_receiver::state::kBackupFolderUnavailable;

// Only write is overridden; other calls go to the POSIX environment handed to the wrapper. The
// probe can therefore really be created on disk before the failure strikes.
class FailingWriteEnv : public platform::EnvWrapper {
 public:
  FailingWriteEnv() : EnvWrapper(platform::posix_env()) {}
  std::expected<std::size_t, platform::IoError> write(int, std::span<const std::byte>) override {
    // EIO is errno 5 on Linux, the number that reappears as "os error 5" in the expected text.
    return std::unexpected(platform::io_error_from_errno(EIO));
  }
};

using testing::FakeVolumeEnv;

// Counts direct children only, by walking from the first entry to the default-constructed end
// iterator. Dot files are included, which matters because the probe's name starts with a dot. A
// directory that does not exist makes this throw.
std::size_t entries_in(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(ValidateBackupDirectoryTest, Cases) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "space");
  testing::write_file(dir / "file", "x");
  struct Case {
    std::string path;
    std::string error;  // empty: success
  };
  // The second row adds U+3000 to a space and a tab, so trimming must go beyond ASCII whitespace
  // before the path is judged empty. A regular file gets the same text as a missing path. In the
  // last row the padded string names nothing on disk, so success shows that the trimmed path is
  // the one used.
  const std::vector<Case> cases = {
      {"", "backup directory is required"},
      {" \t\u3000", "backup directory is required"},
      {(dir / "file").native(), std::string(kBackupDirectoryMissing)},
      {(dir / "missing").native(), std::string(kBackupDirectoryMissing)},
      {"  " + (dir / "space").native() + " ", ""},
  };
  for (const Case& c : cases) {
    auto result = validate_backup_directory(c.path);
    if (c.error.empty()) {
      EXPECT_OK(result);
    } else {
      EXPECT_THAT(result, IsErrorWith(c.error)) << c.path;
    }
  }
  // Only the successful row touches "space", so a count of zero shows that its probe was removed
  // again.
  EXPECT_EQ(entries_in(dir / "space"), 0u);
}

TEST(ValidateBackupDirectoryTest, FailedWriteLeavesNoProbe) {
  testing::TempDir dir;
  FailingWriteEnv failing;
  platform::ScopedEnv scope(failing);
  EXPECT_THAT(validate_backup_directory(dir.path().native()),
              IsErrorWith("backup directory is not writable: Input/output error (os error 5)"));
  // The error path has to clean up as well: whatever was created before the write failed must be
  // gone.
  EXPECT_EQ(entries_in(dir.path()), 0u);
}

TEST(ValidateBackupDirectoryTest, ProbeNeverFollowsAPlantedLink) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "space");
  testing::write_file(dir / "outside", "keep");
  // Every name this process can use next; the counter starts at 0 in each test process.
  for (int n = 0; n < 2048; ++n) {
    // The pattern has to match the names the check builds itself. If the two drift apart, the
    // links block nothing and the expected "File exists" error does not come.
    std::filesystem::create_symlink(dir / "outside",
                                    dir / "space" / fmt::format(".corvanta_write_test.{}.{}", ::getpid(), n));
  }
  EXPECT_THAT(validate_backup_directory((dir / "space").native()),
              IsErrorWith(StartsWith("backup directory is not writable: File exists (os error 17)")));
  // An open that followed a link would have put the probe's content into this file in place of
  // "keep".
  EXPECT_EQ(testing::read_file(dir / "outside"), "keep");
}

TEST(ValidateBackupDirectoryTest, EightThreadsAtOnceAllSucceed) {
  testing::TempDir dir;
  // One slot per thread, and the vector is never resized, so the threads write without a lock. A
  // slot keeps the last failure of its thread.
  std::vector<std::string> failures(8);
  {
    // The inner scope ends the jthreads, whose destructors join, so the failures and the directory
    // are read after all 8 x 50 = 400 validations are done.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          auto result = validate_backup_directory(dir.path().native());
          if (!result) failures[t] = result.error();
        }
      });
    }
  }
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(entries_in(dir.path()), 0u);
}

TEST(ValidateBackupDirectoryTest, ReadOnlyMountInAPrivateNamespace) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "ro");
  // The callback hands its outcome back as text, and the expectations run on that text afterwards.
  // A "skip:" prefix tells a machine that cannot make the mount from a real result.
  auto report = testing::run_in_private_mount_namespace([&]() -> std::string {
    const std::string ro = (dir / "ro").native();
    // Two steps are needed: the directory is first bound onto itself to become a mount of its own,
    // then that mount alone is switched to read-only, leaving the surrounding file system
    // writable.
    if (!testing::run_ok(fmt::format("mount --bind '{0}' '{0}' && mount -o remount,bind,ro '{0}'", ro))) {
      return "skip: no read-only bind mount";
    }
    auto result = validate_backup_directory(ro);
    std::string text = result ? "ok" : result.error();
    (void)testing::run_ok(fmt::format("umount '{}'", ro));
    return text;
  });
  if (!report) GTEST_SKIP() << "no private mount namespace here";
  if (report->starts_with("skip:")) GTEST_SKIP() << *report;
  EXPECT_EQ(*report, "backup directory is not writable: Read-only file system (os error 30)");
  EXPECT_EQ(entries_in(dir / "ro"), 0u);
}

TEST(BackupAvailabilityTest, ThroughTheVolumeSeam) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "disk" / "space");
  std::filesystem::create_directories(dir / "system" / "mnt");
  testing::write_file(dir / "disk" / "file", "x");
  const platform::VolumeIdentity disk{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const platform::VolumeIdentity system{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  FakeVolumeEnv volumes;
  volumes.place(dir / "disk", disk);
  volumes.place(dir / "system", system);
  platform::ScopedEnv scope(volumes);

  struct Case {
    std::string name;
    std::filesystem::path path;
    std::optional<platform::VolumeIdentity> recorded;
    bool available;
  };
  // Without a recorded identity only the folder itself counts, so the first row passes and the
  // last two fail. With one, the volumes must match: "mnt" exists but lies on the volume of twos
  // while ones are recorded. The temporary root sits above both placed trees, so it has no
  // identity to compare, and that counts as unavailable too.
  const std::vector<Case> cases = {
      {"no identity recorded", dir / "disk" / "space", std::nullopt, true},
      {"the recorded identity is its volume's", dir / "disk" / "space", disk, true},
      {"an unplugged drive's mount point on the system disk", dir / "system" / "mnt", disk, false},
      {"a folder whose volume cannot be told", dir.path(), disk, false},
      {"a missing path", dir / "disk" / "gone", std::nullopt, false},
      {"a regular file", dir / "disk" / "file", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case goes through three entry points that must agree: the space, the bare path with its
    // identity, and settings whose only space is this one.
    BackupSpace space{"s", "S", c.path.native(), c.recorded, "1", "1"};
    auto checked = check_backup_space_available(space);
    auto storage = check_backup_storage_available(c.path, c.recorded);
    DesktopSettings settings;
    settings.backup_spaces = {space};
    auto primary = check_primary_backup_folder_available(settings);
    if (c.available) {
      EXPECT_OK(checked);
      EXPECT_OK(storage);
      EXPECT_OK(primary);
    } else {
      EXPECT_THAT(checked, IsErrorWith(std::string(kBackupFolderUnavailable)));
      EXPECT_THAT(primary, IsErrorWith(std::string(kBackupFolderUnavailable)));
      // A hard assertion, because reading error() from a result that holds a value is undefined
      // behaviour.
      ASSERT_FALSE(storage.has_value());
      EXPECT_EQ(storage.error().status, 503);
      EXPECT_EQ(storage.error().code, std::optional<std::string_view>("backup_storage_unavailable"));
      EXPECT_EQ(storage.error().message, kBackupFolderUnavailable);
    }
  }
}

TEST(BackupAvailabilityTest, PrimaryFolderWithoutSpaces) {
  DesktopSettings settings;
  // A root that does not exist passes as long as it is unconfirmed; setting the confirmed flag
  // alone turns the same path into an error.
  settings.backup_root = "/nonexistent/corvanta-root";
  EXPECT_OK(check_primary_backup_folder_available(settings));
  settings.backup_root_confirmed = true;
  EXPECT_THAT(check_primary_backup_folder_available(settings), IsErrorWith(std::string(kBackupFolderUnavailable)));
  testing::TempDir dir;
  // Surrounding spaces are trimmed here as well, otherwise the padded path would name no folder.
  settings.backup_root = " " + dir.path().native() + " ";
  EXPECT_OK(check_primary_backup_folder_available(settings));
}

}  // namespace
}  // namespace corvanta::desktop
