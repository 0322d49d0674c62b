/*
 * Drives append_receiver_log against a temporary backup folder and checks its two outputs apart:
 * the prefixed echo on standard error and the timestamped line in the log file. A fake clock, put
 * in place through ScopedEnv, fixes the time, so the expected file text can be written out in
 * full. Where the folder cannot be used, the echo must still come, and whatever stands in its
 * place must be left as it was.
 */
#include "native_receiver/state/receiver_log.h"

#include <gtest/gtest.h>

#include "native_receiver/state/backup_layout.h"
#include "platform/env.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::state {
namespace {

namespace fs = std::filesystem;

// 2024-01-01T10:20:30.75Z: log lines carry no fraction.
class ReceiverLogTest : public ::testing::Test {
 protected:
  ReceiverLogTest() : clock_(testing::unix_time(1704104430, 750'000'000)), scope_(clock_) {}

  // Appends and returns what reached standard error.
  std::string append(const fs::path& root, std::string_view message) {
    ::testing::internal::CaptureStderr();
    append_receiver_log(root, LogLine("{}", log_text(message)));
    return ::testing::internal::GetCapturedStderr();
  }

  testing::TempDir dir_;
  testing::FakeClockEnv clock_;
  // Built from clock_ and so declared after it: members are destroyed in reverse order, and the
  // clock outlives the scope.
  platform::ScopedEnv scope_;
};

TEST_F(ReceiverLogTest, MissingBackupRootGetsOnlyTheStandardErrorEcho) {
  const fs::path root = dir_ / "gone";
  EXPECT_EQ(append(root, "receiver started port=8765"),
            "[Corvanta Receiver] receiver started port=8765\n");
  EXPECT_FALSE(fs::exists(root));

  testing::write_file(dir_ / "file", "x");  // a file is no backup folder either
  EXPECT_EQ(append(dir_ / "file", "m"), "[Corvanta Receiver] m\n");
  EXPECT_EQ(testing::read_file(dir_ / "file"), "x");
}

TEST_F(ReceiverLogTest, CreatesTheLogsFolderAndAppendsWholeLines) {
  EXPECT_EQ(append(dir_.path(), "write_chunk_commit upload_id=u1 bytes=10"),
            "[Corvanta Receiver] write_chunk_commit upload_id=u1 bytes=10\n");
  clock_.advance(std::chrono::seconds(2));
  append(dir_.path(), "recovered interrupted resource commit state");
  EXPECT_EQ(testing::read_file(receiver_log_path(dir_.path())),
            "[2024-01-01T10:20:30Z] write_chunk_commit upload_id=u1 bytes=10\n"
            "[2024-01-01T10:20:32Z] recovered interrupted resource commit state\n");
}

TEST_F(ReceiverLogTest, AppendLetsMaintenanceCompactFirst) {
  const fs::path log = receiver_log_path(dir_.path());
  fs::create_directories(log.parent_path());
  testing::write_file(log, "[2020-01-01T00:00:00Z] old\n[2024-01-01T10:00:00Z] recent\n");
  // At 10:20:30 the line from 2020 is dropped and the one about twenty minutes old stays; the new
  // line is added after that, so it comes last.
  append(dir_.path(), "new");
  EXPECT_EQ(testing::read_file(log), "[2024-01-01T10:00:00Z] recent\n[2024-01-01T10:20:30Z] new\n");
  EXPECT_EQ(testing::read_file(fs::path(log).replace_extension("log.last-maintenance")),
            "2024-01-01T10:20:30Z");
}

TEST_F(ReceiverLogTest, UncreatableLogsFolderLeavesOnlyTheEcho) {
  // A plain file where the folder should be makes creating anything below it fail.
  testing::write_file(dir_ / ".corvanta", "not a folder");
  EXPECT_EQ(append(dir_.path(), "m"), "[Corvanta Receiver] m\n");
  EXPECT_EQ(testing::read_file(dir_ / ".corvanta"), "not a folder");
}

}  // namespace
}  // namespace corvanta::native_receiver::state
