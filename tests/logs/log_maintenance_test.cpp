#include "logs/log_maintenance.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <span>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/receiver_log.h"
#include "platform/env.h"
#include "platform/utc_time.h"
#include "support/expected_matchers.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace corvanta::logs {
namespace {

namespace fs = std::filesystem;
using platform::format_utc_timestamp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::int64_t kNow = 1717200000;  // 2024-06-01T00:00:00Z
constexpr std::int64_t kDay = 86400;

// The clock stands at kNow; records the durability calls and fails the ones asked.
class MaintenanceEnv : public testing::FakeClockEnv {
 public:
  MaintenanceEnv() : FakeClockEnv(testing::unix_time(kNow)) {}

  std::expected<void, platform::IoError> sync(int fd) override {
    calls.push_back("sync");
    if (fail_sync) return std::unexpected(platform::io_error_from_errno(EIO));
    return target().sync(fd);
  }
  std::expected<void, platform::IoError> rename(const fs::path& from, const fs::path& to) override {
    calls.push_back("rename " + from.filename().string() + " " + to.filename().string());
    if (fail_rename) return std::unexpected(platform::io_error_from_errno(EACCES));
    return target().rename(from, to);
  }
  std::expected<void, platform::IoError> sync_directory(const fs::path& dir) override {
    calls.push_back("sync_directory " + dir.filename().string());
    return target().sync_directory(dir);
  }

  std::vector<std::string> calls;
  bool fail_sync = false;
  bool fail_rename = false;
};

class LogMaintenanceTest : public ::testing::Test {
 protected:
  LogMaintenanceTest() : scope_(env_) { fs::create_directories(log_.parent_path()); }

  // "[<time stamp seconds_ago before now>] <message>"
  static std::string line(std::int64_t seconds_ago, std::string_view message) {
    return "[" + format_utc_timestamp(static_cast<std::uint64_t>(kNow - seconds_ago)) + "] " +
           std::string(message);
  }
  static void set_age(const fs::path& path, std::int64_t seconds_ago) {
    fs::last_write_time(path,
                        std::chrono::file_clock::from_sys(testing::unix_time(kNow - seconds_ago)));
  }
  void write_log(std::string_view text, std::int64_t age = 3600) {
    testing::write_file(log_, text);
    set_age(log_, age);
  }
  void write_marker(std::int64_t age) {
    testing::write_file(marker_, "2024-01-01T00:00:00Z");
    set_age(marker_, age);
  }
  std::string log_text() const { return testing::read_file(log_); }

  // An old line that compaction drops, then recent lines up to exactly `size` bytes.
  static std::string log_of_size(std::size_t size) {
    std::string text = "[2020-01-01T00:00:00Z] old\n";
    const std::string recent = line(60, "");
    const std::size_t chunk = recent.size() + 1001;
    while (text.size() + 2 * chunk <= size) text += recent + std::string(1000, 'x') + "\n";
    text += recent + std::string(size - text.size() - recent.size() - 1, 'x') + "\n";
    return text;
  }

  testing::TempDir dir_;
  MaintenanceEnv env_;
  platform::ScopedEnv scope_;
  fs::path log_ = dir_ / "logs" / "receiver.log";
  fs::path marker_ = dir_ / "logs" / "receiver.log.last-maintenance";
};

TEST_F(LogMaintenanceTest, LineFilterReadsTheBracketedTimeStamp) {
  const std::uint64_t cutoff = kNow - kDay;
  struct Case {
    std::string line;
    bool kept_fresh, kept_stale;
  };
  for (const Case& c : {
           Case{line(kDay, "at the cutoff"), true, true},
           Case{line(kDay + 1, "one second before"), false, false},
           Case{line(60, "a minute ago"), true, true},
           Case{"[2020-01-01T00:00:00Z] old", false, false},
           Case{"[" + format_utc_timestamp(kNow), true, true},  // no closing bracket
           Case{"[" + format_utc_timestamp(kNow) + " no closing bracket", true, false},
           Case{line(60, "\xff\xfe bytes that are no UTF-8"), true, true},
           Case{"[not a time] message", true, false},
           Case{"[\xff" + format_utc_timestamp(kNow) + "] m", true, false},
           Case{" " + line(60, "leading blank"), true, false},
           Case{"plain sentence", true, false},
           Case{"", true, false},
       }) {
    EXPECT_EQ(keep_retained_log_line(c.line, cutoff, false), c.kept_fresh) << c.line;
    EXPECT_EQ(keep_retained_log_line(c.line, cutoff, true), c.kept_stale) << c.line;
  }
}

TEST_F(LogMaintenanceTest, CompactionKeepsTheLastDay) {
  const std::string old = "[2020-01-01T00:00:00Z] old";
  const std::string recent = line(60, "recent");
  struct Case {
    std::int64_t file_age;
    std::string expected;
  };
  for (const Case& c : {
           Case{3600, recent + "\nuntimestamped\n\n"},
           Case{kDay, recent + "\nuntimestamped\n\n"},   // exactly a day is not stale
           Case{-3600, recent + "\nuntimestamped\n\n"},  // modified in the future
           Case{kDay + 1, recent + "\n"},
       }) {
    write_log(old + "\n" + recent + "\nuntimestamped\n\n", c.file_age);
    ASSERT_OK(compact_log_file(log_));
    EXPECT_EQ(log_text(), c.expected) << "file age " << c.file_age;
  }
  // An old line between recent ones goes too; the rest is not a tail of the file.
  write_log(recent + "\n" + old + "\n" + recent + "\n");
  ASSERT_OK(compact_log_file(log_));
  EXPECT_EQ(log_text(), recent + "\n" + recent + "\n");
}

TEST_F(LogMaintenanceTest, CompactionBoundsTheSizeKeepingTheNewestLines) {
  std::string text;
  for (int i = 0; text.size() < 9 * 1024 * 1024; ++i) {
    text += line(3000 - i / 1000, "write_chunk_commit n=" + std::to_string(i)) +
            std::string(100, 'p') + "\n";
  }
  write_log(text);
  ASSERT_OK(compact_log_file(log_));
  const std::string kept = log_text();
  EXPECT_LE(kept.size(), kLogTrimmedBytes);
  ASSERT_TRUE(text.ends_with(kept));
  EXPECT_EQ(text[text.size() - kept.size() - 1], '\n');  // whole lines only
  EXPECT_GT(kept.size() + 200, kLogTrimmedBytes);        // no more than one line too many dropped

  // The room left below the cap takes many appends before the log is rewritten.
  write_marker(1);
  env_.calls.clear();
  for (int i = 0; i < 1000; ++i) {
    maintain_log_if_due(log_);
    std::ofstream(log_, std::ios::app) << line(10, "write_chunk_commit") << std::string(100, 'p')
                                       << "\n";
  }
  EXPECT_THAT(env_.calls, ::testing::IsEmpty());
  EXPECT_TRUE(log_text().starts_with(kept));
}

TEST_F(LogMaintenanceTest, CompactionRewritesOnlyWhatChanges) {
  const std::string clean = line(60, "a") + "\n" + line(30, "b") + "\n";
  write_log(clean, 3600);
  const auto before = fs::last_write_time(log_);
  ASSERT_OK(compact_log_file(log_));
  EXPECT_EQ(log_text(), clean);
  EXPECT_EQ(fs::last_write_time(log_), before);
  EXPECT_THAT(env_.calls, ::testing::IsEmpty());

  write_log(line(60, "a") + "\r\n" + line(30, "b"));
  ASSERT_OK(compact_log_file(log_));
  EXPECT_EQ(log_text(), clean);
}

TEST_F(LogMaintenanceTest, InvalidUtf8IsCompactedAndBoundedLikeAnyLog) {
  const std::string broken = line(60, "name=\xff\xfe\xc3");
  write_log("[2020-01-01T00:00:00Z] old \xe2\x82\n" + broken + "\n\x80 untimestamped\n");
  ASSERT_OK(compact_log_file(log_));
  EXPECT_EQ(log_text(), broken + "\n\x80 untimestamped\n");

  std::string big;
  while (big.size() <= kLogSizeCapBytes) big += line(60, "\xc0\xc1\xf5 bad bytes") + "\n";
  write_log(big);
  ASSERT_OK(compact_log_file(log_));
  EXPECT_LE(fs::file_size(log_), kLogSizeCapBytes);
  EXPECT_TRUE(big.ends_with(log_text()));
}

TEST_F(LogMaintenanceTest, MissingLogOrFolderIsLeftAlone) {
  EXPECT_OK(compact_log_file(dir_ / "logs" / "absent.log"));
  EXPECT_OK(compact_log_file(dir_ / "logs"));
  maintain_log_if_due(dir_ / "logs" / "absent.log");
  maintain_log_if_due(dir_ / "logs");
  EXPECT_FALSE(fs::exists(dir_ / "logs" / "absent.log"));
  EXPECT_FALSE(fs::exists(dir_ / "logs" / "absent.log.last-maintenance"));
  EXPECT_FALSE(fs::exists(dir_ / "logs.log.last-maintenance"));
}

TEST_F(LogMaintenanceTest, CompactsWhenTheMarkerIsDueAndRenewsIt) {
  const std::string old = "[2020-01-01T00:00:00Z] old\n";
  struct Case {
    std::optional<std::int64_t> marker_age;  // nothing: no marker
    bool compacted;
  };
  for (const Case& c :
       {Case{599, false}, Case{600, true}, Case{-5, true}, Case{std::nullopt, true}}) {
    write_log(old);
    fs::remove(marker_);
    if (c.marker_age) write_marker(*c.marker_age);
    maintain_log_if_due(log_);
    EXPECT_EQ(log_text(), c.compacted ? "" : old) << c.marker_age.value_or(-1);
    EXPECT_EQ(testing::read_file(marker_),
              c.compacted ? format_utc_timestamp(kNow) : "2024-01-01T00:00:00Z");
  }
}

TEST_F(LogMaintenanceTest, OversizedLogIsCompactedDespiteAFreshMarker) {
  for (std::size_t size : {kLogSizeCapBytes, kLogSizeCapBytes + 1}) {
    const std::string text = log_of_size(size);
    ASSERT_EQ(text.size(), size);
    write_log(text);
    write_marker(1);
    maintain_log_if_due(log_);
    EXPECT_EQ(log_text().starts_with("[2020"), size == kLogSizeCapBytes) << size;
  }
}

// The new log reaches the disk before it replaces the old one; the marker, which
// only spaces compactions out, and the folder are not synced.
TEST_F(LogMaintenanceTest, TheRewrittenLogIsSyncedBeforeItsRename) {
  write_log("[2020-01-01T00:00:00Z] old\n" + line(60, "kept") + "\n");
  maintain_log_if_due(log_);
  EXPECT_THAT(
      env_.calls,
      ElementsAre("sync", "rename receiver.log.maintenance.tmp receiver.log",
                  "rename receiver.log.last-maintenance.tmp receiver.log.last-maintenance"));
  EXPECT_EQ(log_text(), line(60, "kept") + "\n");
}

TEST_F(LogMaintenanceTest, FailedRewriteLeavesTheLogAsItWas) {
  const std::string text = "[2020-01-01T00:00:00Z] old\n";
  write_log(text);
  env_.fail_sync = true;
  EXPECT_THAT(compact_log_file(log_),
              IsErrorWith(StartsWith("unable to write compacted Corvanta log: ")));
  EXPECT_EQ(log_text(), text);
  env_.fail_sync = false;
  env_.fail_rename = true;
  EXPECT_THAT(compact_log_file(log_),
              IsErrorWith(StartsWith("unable to replace compacted Corvanta log: ")));
  EXPECT_EQ(log_text(), text);
  EXPECT_FALSE(fs::exists(dir_ / "logs" / "receiver.log.maintenance.tmp"));
}

// A regular file whose read fails even for root: page 0 of the process is unmapped.
TEST_F(LogMaintenanceTest, UnreadableLogGivesTheReadError) {
  EXPECT_THAT(compact_log_file("/proc/self/mem"),
              IsErrorWith(AllOf(StartsWith("unable to read Corvanta log for maintenance: "),
                                HasSubstr("(os error 5)"))));
}

// Appends of several threads race a loop of compactions that each rewrite the
// log: no appended line may be lost or doubled.
TEST(LogMaintenanceConcurrencyTest, AppendsDuringCompactionAreKept) {
  testing::TempDir dir;
  const fs::path log = native_receiver::state::receiver_log_path(dir.path());
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 300;
  std::atomic<bool> done{false};

  ::testing::internal::CaptureStderr();
  std::thread compactor([&] {
    while (!done.load()) {
      platform::UniqueFd fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
      if (fd.valid()) {
        constexpr std::string_view old = "[2020-01-01T00:00:00Z] old\n";
        (void)platform::write_all(fd.get(), std::as_bytes(std::span(old)));
      }
      (void)compact_log_file(log);
    }
  });
  std::vector<std::thread> appenders;
  for (int t = 0; t < kThreads; ++t) {
    appenders.emplace_back([&, t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        native_receiver::state::append_receiver_log(
            dir.path(), native_receiver::state::LogLine("event t={} i={}", t, i));
      }
    });
  }
  for (auto& appender : appenders) appender.join();
  done.store(true);
  compactor.join();
  ::testing::internal::GetCapturedStderr();

  ASSERT_OK(compact_log_file(log));
  const std::string text = testing::read_file(log);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLinesPerThread; ++i) {
      const std::string needle = fmt::format("] event t={} i={}\n", t, i);
      const std::size_t at = text.find(needle);
      ASSERT_NE(at, std::string::npos) << needle;
      EXPECT_EQ(text.find(needle, at + 1), std::string::npos) << needle;
    }
  }
}

}  // namespace
}  // namespace corvanta::logs
