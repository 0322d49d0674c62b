/*
 * The recent-log report of one space is tested from files on disk to its JSON text, with the clock
 * frozen so that the ten-minute window is exact. One test follows lines from the current and the
 * older log folder through moving, filtering, merging and redaction; the other fixes the order of
 * limiting and filtering.
 */
#include "diagnostics/recent_logs.h"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/utc_time.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace corvanta::diagnostics {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::read_file;
using testing::write_file;

constexpr std::int64_t kNow = 1'700'000'000;

std::string stamped(std::int64_t seconds_ago, std::string_view message) {
  return "[" + platform::format_utc_timestamp(static_cast<std::uint64_t>(kNow - seconds_ago)) + "] " +
         std::string(message);
}

class RecentLogsTest : public ::testing::Test {
 protected:
  RecentLogsTest() : clock_(testing::unix_time(kNow)), scoped_(clock_) {
    fs::create_directories(logs_);
  }

  testing::TempDir dir_;
  // This and logs_ are initialised from the members above them, so the declaration order matters.
  // The constructor body then creates the folders.
  fs::path root_ = dir_ / "space";
  fs::path logs_ = root_ / ".corvanta" / "logs";
  testing::FakeClockEnv clock_;
  platform::ScopedEnv scoped_;
};

// Of the first log, the line aged 900 seconds, the indented one and the loopback request are
// dropped. The second log is moved to receiver-migrated-1.log, and its copy of "shared line"
// merges with the first. Three lines remain, sorted by stamp across both files.
TEST_F(RecentLogsTest, RecentRedactedLinesOfBothLogsOnceEachOldestFirst) {
  write_file(logs_ / "receiver.log",
             stamped(900, "too old") + "\n" + stamped(120, "upload_finished upload_id=0123456789ab") + "\n" +
                 "  " + stamped(60, "indented") + "\n" +
                 stamped(50, "http_response peer=127.0.0.1:5000 status=200") + "\n" +
                 stamped(30, "shared line") + "\n");
  fs::create_directories(root_ / "logs");
  write_file(root_ / "logs" / "receiver.log",
             stamped(200, "http_response peer=192.168.1.20:5000 status=200") + "\n" + stamped(30, "shared line") + "\n");
  // A file that is not a log shares the old folder and must stay there when the log is moved.
  write_file(root_ / "logs" / "IMG_0001.JPG", "photo");

  const RecentLogs logs = recent_logs_of_space("space-1", root_.native());
  EXPECT_TRUE(fs::exists(logs_ / "receiver-migrated-1.log"));
  EXPECT_EQ(read_file(root_ / "logs" / "IMG_0001.JPG"), "photo");
  EXPECT_THAT(logs.lines, ElementsAre(stamped(200, "http_response peer=192.168.1.xx:5000 status=200"),
                                      stamped(120, "upload_finished upload_id=0123...89ab"),
                                      stamped(30, "shared line")));
  EXPECT_EQ(logs.line_count, 3u);
  EXPECT_EQ(logs.space_id, "space-1");
  EXPECT_EQ(logs.generated_at, platform::format_utc_timestamp(kNow));
  EXPECT_THAT(serialize_recent_logs(logs),
              ::testing::StartsWith("{\"space_id\":\"space-1\",\"generated_at\":\"2023-11-14T22:13:20Z\",\"minutes\":10,\"line_count\":3,"));
}

TEST_F(RecentLogsTest, NewerLoopbackLinesTakeThePlacesBeforeTheyAreDropped) {
  std::string text;
  for (int i = 0; i < 5; ++i) text += stamped(500 - i, "ordinary " + std::to_string(i)) + "\n";
  for (int i = 0; i < 240; ++i) text += stamped(300 - i, "http_request peer=[::1]:80 n=" + std::to_string(i)) + "\n";
  write_file(logs_ / "receiver.log", text);
  const RecentLogs logs = recent_logs_of_space("s", root_.native());
  EXPECT_EQ(logs.line_count, 0u);
  EXPECT_EQ(serialize_recent_logs(logs), "{\"space_id\":\"s\",\"generated_at\":\"2023-11-14T22:13:20Z\","
                                         "\"minutes\":10,\"line_count\":0,\"lines\":[]}");
}

}  // namespace
}  // namespace corvanta::diagnostics
