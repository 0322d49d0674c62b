/*
 * Checks that a backup folder has one lock holder at a time, within a process and between
 * processes, and that links, folders or files in the wrong place are refused. The lock lasts as
 * long as the value returned by the call, and resetting that value frees the folder. Each test
 * locks folders under its own temporary directory.
 */
#include "native_receiver/runtime/receiver_lock_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ReceiverLockFile, SecondOpenInTheSameProcessIsRefusedUntilTheFirstCloses) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "space");  // the receiver start makes the root
  auto first = lock_backup_folder(dir / "space");
  ASSERT_OK(first);
  // Classic POSIX record locks belong to the process and would let this second open succeed, so
  // this needs a lock tied to the open file.
  EXPECT_THAT(lock_backup_folder(dir / "space"), IsErrorWith(std::string(kReceiverFolderInUse)));
  first->reset();
  EXPECT_OK(lock_backup_folder(dir / "space"));
}

TEST(ReceiverLockFile, AnotherProcessIsRefusedWhileTheLockIsHeld) {
  testing::TempDir dir;
  auto held = lock_backup_folder(dir.path());
  ASSERT_OK(held);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports through its exit status, because a failed expectation here would not reach
    // the parent's test run. Leaving with _exit skips destructors, so the child does not remove
    // the parent's temporary directory.
    auto second = lock_backup_folder(dir.path());
    ::_exit(!second && second.error() == kReceiverFolderInUse ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ReceiverLockFile, RefusesLinkedMetadataFolderAndFolderLockFile) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directories(dir / "linked");
  // The link leads to a real directory, so the refusal comes from the link itself and not from a
  // missing target.
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "linked" / ".corvanta");
  EXPECT_THAT(lock_backup_folder(dir / "linked"),
              IsErrorWith(std::string("unable to open backup receiver lock: invalid backup metadata directory")));

  // A directory stands where the lock file belongs.
  std::filesystem::create_directories(dir / "folder" / ".corvanta" / "receiver.lock");
  EXPECT_THAT(lock_backup_folder(dir / "folder"),
              IsErrorWith(std::string("unable to open backup receiver lock: invalid backup receiver lock file")));

  std::filesystem::create_directories(dir / "symlock" / ".corvanta");
  // The target exists, so following the link would have opened a regular file.
  testing::write_file(dir / "target", "x");
  std::filesystem::create_symlink(dir / "target", dir / "symlock" / ".corvanta" / "receiver.lock");
  EXPECT_THAT(lock_backup_folder(dir / "symlock"),
              IsErrorWith(std::string("unable to open backup receiver lock: invalid backup receiver lock file")));

  std::filesystem::create_directories(dir / "plain");
  testing::write_file(dir / "plain" / ".corvanta", "not a folder");
  EXPECT_THAT(lock_backup_folder(dir / "plain"),
              IsErrorWith(StartsWith("unable to open backup receiver lock: ")));
}

TEST(ReceiverLockFile, KeepsTheContentOfAnExistingLockFile) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / ".corvanta");
  testing::write_file(dir / ".corvanta" / "receiver.lock", "old");
  auto held = lock_backup_folder(dir.path());
  ASSERT_OK(held);
  // Opening must not truncate the file, which a plain open for writing might do.
  EXPECT_EQ(testing::read_file(dir / ".corvanta" / "receiver.lock"), "old");
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
