/*
 * Reading the end of a log, selecting lines by age, merging several logs, listing the log files of
 * a space and recognising loopback HTTP lines are checked here. The fixture freezes the clock at a
 * fixed second, and stamped() writes lines relative to it, so ages are exact and cutoffs can be
 * tested to the second. The block-wise tail reader is also compared with a simple whole-file split
 * on a large generated log.
 */
#include "diagnostics/log_tails.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "diagnostics/log_folders.h"
#include "platform/env.h"
#include "platform/utc_time.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace corvanta::diagnostics {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::write_file;

constexpr std::int64_t kNow = 1'700'000'000;

// With the clock at 22:13:20, stamped(20, "shared") gives "[2023-11-14T22:13:00Z] shared". The age
// must not exceed kNow, since the cast to unsigned would wrap a negative time.
std::string stamped(std::int64_t seconds_ago, std::string_view message) {
  return "[" + platform::format_utc_timestamp(static_cast<std::uint64_t>(kNow - seconds_ago)) + "] " +
         std::string(message);
}

class LogTailsTest : public ::testing::Test {
 protected:
  LogTailsTest() : clock_(testing::unix_time(kNow)), scoped_(clock_) {}
  fs::path file(std::string_view name, std::string_view contents) {
    fs::path path = dir_ / name;
    write_file(path, contents);
    return path;
  }

  testing::TempDir dir_;
  // Declared before scoped_, which is built from it. Members are destroyed in reverse, so the
  // scope ends while the clock still exists.
  testing::FakeClockEnv clock_;
  platform::ScopedEnv scoped_;
};

// The log has five lines, the fourth of them blank. Asking for two takes the blank one and
// "second", then drops the blank, so a result may be shorter than the count even when older lines
// exist. Only line ends are trimmed; the indentation stays.
TEST_F(LogTailsTest, TailCountsBlankLinesAndTrimsLineEnds) {
  const fs::path log = file("a.log", "first\n  indented \t\r\ntext\n\nsecond  \r\n");
  EXPECT_THAT(read_last_log_lines(log, 2), ElementsAre("second"));
  EXPECT_THAT(read_last_log_lines(log, 10), ElementsAre("first", "  indented", "text", "second"));
  EXPECT_THAT(read_last_log_lines(log, 0), IsEmpty());
  EXPECT_THAT(read_last_log_lines(dir_ / "missing.log", 5), IsEmpty());
}

// An invalid byte becomes U+FFFD, the three bytes EF BF BD, and the rest of the line is kept.
TEST_F(LogTailsTest, AStrayByteHidesNothing) {
  const fs::path log = file("a.log", "ok\nbad \xff byte\n");
  EXPECT_THAT(read_last_log_lines(log, 5), ElementsAre("ok", "bad \xEF\xBF\xBD byte"));
}

// The tail is read backwards in blocks; it must give what the whole file split
// into lines gives, at block edges, with CRLF, blank lines and no final line feed.
TEST_F(LogTailsTest, TailFromTheEndEqualsTheWholeFileSplit) {
  std::string text;
  // Line lengths cycle through 0 to 96 while the endings follow multiples of 5 and 7, so line ends
  // fall at many different offsets. For example, i = 7 writes seven letters, a space and two line
  // feeds, which is one line with a trailing space and one blank line.
  for (int i = 0; text.size() < 300 * 1024; ++i) {
    text += std::string(static_cast<std::size_t>(i % 97), 'a' + static_cast<char>(i % 26));
    text += i % 5 == 0 ? "\r\n" : (i % 7 == 0 ? " \n\n" : "\n");
  }
  for (const bool final_line_feed : {true, false}) {
    SCOPED_TRACE(final_line_feed);
    const std::string contents = final_line_feed ? text : text + "last";
    const fs::path path = file("big.log", contents);
    std::vector<std::string> all;
    std::string_view rest = contents;
    // The reference split: a final piece without a line feed counts as a line, but a final line
    // feed does not open another empty one.
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string line(rest.substr(0, end));
      if (line.ends_with('\r')) line.pop_back();
      all.push_back(line);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    // The last three counts sit just below, at and above the number of lines, where an off-by-one
    // at the start of the file would show.
    for (const std::size_t count : {std::size_t{1}, std::size_t{160}, std::size_t{2500}, all.size() - 1, all.size(),
                                    kNoLineLimit}) {
      std::vector<std::string> expected;
      // Blank lines are dropped only after the starting point is chosen, so they use up places.
      // The comparison avoids an unsigned wrap when the count exceeds the number of lines.
      for (std::size_t i = count >= all.size() ? 0 : all.size() - count; i < all.size(); ++i) {
        std::string line = all[i];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) expected.push_back(line);
      }
      EXPECT_EQ(read_last_log_lines(path, count), expected) << count;
    }
  }
}

// A plain open of a FIFO for reading waits for a writer, so a reader that skipped the type check
// could hang. The link has a readable target, which shows that it is refused for being a link.
TEST_F(LogTailsTest, LinksFifosAndFoldersGiveNoLinesAndNeverBlock) {
  const fs::path target = file("target.log", "secret elsewhere\n");
  fs::create_symlink(target, dir_ / "link.log");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.log").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.log");
  for (const char* name : {"link.log", "fifo.log", "folder.log"}) {
    EXPECT_THAT(read_last_log_lines(dir_ / name, 5), IsEmpty()) << name;
    EXPECT_THAT(read_log_lines_since(dir_ / name, 600, 5), IsEmpty()) << name;
  }
  // Only the regular file counts; the link to it does not count a second time.
  EXPECT_EQ(count_existing_log_files({target, dir_ / "link.log", dir_ / "fifo.log", dir_ / "none"}), 1u);
}

// The cutoff is inclusive: an age of 600 seconds stays, 700 goes. A stamp must stand at the very
// start of the line, so the indented line is dropped although it is recent. Lines keep their file
// order, and the limit takes the last ones in the file: with two places the line aged 600 stays
// and the one aged 30 is lost.
TEST_F(LogTailsTest, WindowKeepsTheNewestStampedLinesEvenOutOfOrder) {
  const fs::path log = file("a.log", stamped(30, "out of order") + "\n" + stamped(700, "too old") + "\n" +
                                         stamped(600, "at the cutoff") + "\n" + "  " +
                                         stamped(5, "indented") + "\n" + "[no stamp] x\n" +
                                         stamped(10, "newest") + "\n");
  EXPECT_THAT(read_log_lines_since(log, 600, 10),
              ElementsAre(stamped(30, "out of order"), stamped(600, "at the cutoff"), stamped(10, "newest")));
  EXPECT_THAT(read_log_lines_since(log, 600, 2),
              ElementsAre(stamped(600, "at the cutoff"), stamped(10, "newest")));
}

// Unstamped lines sort before stamped ones. With a limit of 2, the first file offers "shared" and
// "unstamped z", the second "a same second" and "unstamped a". The last two after sorting are
// "shared" and "a same second", so "b same second" is lost although it is newer than "shared": it
// was never among the last two of its own file.
TEST_F(LogTailsTest, MergeOrdersByStampThenBytesAndKeepsEachLineOnce) {
  const fs::path a = file("a.log", stamped(5, "b same second") + "\n" + stamped(20, "shared") + "\nunstamped z\n");
  const fs::path b = file("b.log", stamped(20, "shared") + "\n" + stamped(5, "a same second") + "\nunstamped a\n");
  EXPECT_THAT(merge_log_tails({a, b}, kNoLineLimit),
              ElementsAre("unstamped a", "unstamped z", stamped(20, "shared"), stamped(5, "a same second"),
                          stamped(5, "b same second")));
  // Each file gives its last two lines first; the newest two of those remain.
  EXPECT_THAT(merge_log_tails({a, b}, 2), ElementsAre(stamped(20, "shared"), stamped(5, "a same second")));
  EXPECT_THAT(merge_log_tails({a, b}, 0), IsEmpty());
}

// Without a logs folder both functions still name receiver.log, so callers must expect a path that
// does not exist. Once other logs are there, receiver_log_sources keeps putting it first while
// list_retained_log_files leaves it out. Names compare as text, which puts 10 before 2, and the
// link is skipped despite its matching name.
TEST_F(LogTailsTest, SourcesListRegularLogsInPathOrder) {
  const fs::path root = dir_ / "space";
  const fs::path logs = root / ".corvanta" / "logs";
  EXPECT_THAT(receiver_log_sources(root.native()), ElementsAre(logs / "receiver.log"));
  EXPECT_THAT(list_retained_log_files(root.native()), ElementsAre(logs / "receiver.log"));

  fs::create_directories(logs);
  write_file(logs / "receiver-migrated-10.log", "x\n");
  write_file(logs / "receiver-migrated-2.log", "x\n");
  write_file(logs / "network-performance.log", "x\n");
  write_file(logs / "notes.txt", "x\n");
  write_file(logs / "receiver.log.last-maintenance", "x");
  fs::create_symlink(logs / "notes.txt", logs / "receiver-migrated-3.log");
  EXPECT_THAT(receiver_log_sources(" " + root.native() + " "),
              ElementsAre(logs / "receiver.log", logs / "receiver-migrated-10.log",
                          logs / "receiver-migrated-2.log"));
  EXPECT_THAT(list_retained_log_files(root.native()),
              ElementsAre(logs / "network-performance.log", logs / "receiver-migrated-10.log",
                          logs / "receiver-migrated-2.log"));
}

// Both conditions must hold, and case is ignored. The event has to match from its first letter, so
// "xhttp_response" fails, and a TLS event from a loopback peer is not an HTTP line. The IPv6 peer
// is recognised with or without brackets.
TEST(IsLoopbackHttpLogLine, NeedsALoopbackPeerAndAnHttpEvent) {
  EXPECT_TRUE(is_loopback_http_log_line("[t] HTTP_RESPONSE PEER=127.0.0.1:5000 status=200"));
  EXPECT_TRUE(is_loopback_http_log_line("[t] http_request peer=[::1]:80 x"));
  EXPECT_TRUE(is_loopback_http_log_line("[t] http_connection_closed peer=::1:80"));
  EXPECT_FALSE(is_loopback_http_log_line("[t] http_response peer=192.168.1.20:5000"));
  EXPECT_FALSE(is_loopback_http_log_line("[t] tls_handshake_succeeded peer=127.0.0.1:5000"));
  EXPECT_FALSE(is_loopback_http_log_line("[t] xhttp_response peer=127.0.0.1:5000"));
}

}  // namespace
}  // namespace corvanta::diagnostics
