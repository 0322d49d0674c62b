/*
 * Feeds scripted bytes and read errors to the functions that read sized bodies, chunked bodies and
 * single lines. A memory stream stands in for the socket and a BufferedReader sits between it and
 * the function under test. Sized reads also write log lines into the fixture, so a test can check
 * the result, the error and the log of one read together. Where time matters, a stepping clock is
 * installed before the read starts.
 */
#include "native_receiver/runtime/body_readers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/runtime/fake_clock.h"
#include "support/expected_matchers.h"
#include "support/memory_stream.h"

namespace corvanta::native_receiver::runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// The wait lines repeat this text after "error=", so the expected strings below depend on it.
platform::IoError timed_out() {
  return platform::io_error_custom(platform::IoErrorKind::TimedOut, "Resource temporarily unavailable");
}

class SizedBodyTest : public ::testing::Test {
 protected:
  // Each call wraps the stream in a new reader, so bytes that an earlier reader had buffered are
  // not seen by the next one.
  std::expected<std::vector<std::uint8_t>, api::ApiError> read(std::uint64_t length) {
    BufferedReader reader(stream_);
    return read_sized_body(reader, length, BodyReadLog{"p:1", "PUT", "/t", sink_});
  }
  std::vector<std::string> lines_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& line : log_) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }

  testing::MemoryStream stream_;
  std::vector<std::string> log_;
  // The sink copies the text out of the line and refers to this fixture's log_, so it must not be
  // used after the fixture is gone.
  ReceiverLogSink sink_ = [this](const state::LogLine& line) { log_.emplace_back(line.text()); };
};

TEST_F(SizedBodyTest, WaitLinesOnFirstAndEveryTenthTransientFailure) {
  stream_.add("abc");
  // Thirty failures between the two halves of the body give a line for failures 1, 10, 20 and 30.
  // The reader has to keep the three bytes it already holds, because the rest continues at 'd'.
  for (int i = 0; i < 30; ++i) stream_.add_error(timed_out());
  stream_.add("defghij");
  ASSERT_THAT(read(10), IsOkAndHolds(ElementsAre('a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j')));
  std::vector<std::string> waits;
  for (const auto& line : lines_starting("http_body_read_wait")) waits.push_back(line.substr(line.find("waits=")));
  EXPECT_THAT(waits, ElementsAre("waits=1 error=Resource temporarily unavailable",
                                 "waits=10 error=Resource temporarily unavailable",
                                 "waits=20 error=Resource temporarily unavailable",
                                 "waits=30 error=Resource temporarily unavailable"));
  // The closing progress line counts all 3 + 7 bytes and carries the final number of waits.
  EXPECT_EQ(log_.back(), "http_body_read_progress peer=p:1 method=PUT target=/t read_bytes=10 expected_bytes=10 waits=30");
}

TEST_F(SizedBodyTest, OverallTimeLimitAfterTransientFailure) {
  // Every look at the clock costs 100 s, so the overall limit is reached within a few retries. On
  // a real clock these ten failures would pass in an instant.
  testing::SteppingClockEnv clock(std::chrono::seconds(100));
  platform::ScopedEnv scoped(clock);
  stream_.add("abc");
  for (int i = 0; i < 10; ++i) stream_.add_error(timed_out());
  auto result = read(10);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().status, 500);
  EXPECT_EQ(result.error().message, "timed out reading request body after 3 bytes of 10");
}

TEST_F(SizedBodyTest, ClosedEarlyWritesEofLine) {
  stream_.add("abc");
  auto result = read(10);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().status, 400);
  EXPECT_EQ(result.error().message, "client closed request body early");
  EXPECT_EQ(log_.back(), "http_body_read_eof peer=p:1 method=PUT target=/t read_bytes=3 expected_bytes=10");
}

TEST_F(SizedBodyTest, ProgressAtEightMebibytesAndAtTheEnd) {
  stream_.add(std::string(12'000'000, 'x'));
  ASSERT_OK(read(12'000'000));
  const auto progress = lines_starting("http_body_read_progress");
  // 12,000,000 bytes pass the 8 MiB mark (8,388,608) once and stay below 16 MiB, which leaves one
  // line on the way and one at the end.
  ASSERT_EQ(progress.size(), 2u);
  // The offset 11 is the length of "read_bytes=", and stoull stops at the space after the digits.
  // The exact value depends on how the bytes were split into reads, hence the range.
  const auto first = std::stoull(progress[0].substr(progress[0].find("read_bytes=") + 11));
  EXPECT_GE(first, 8'388'608u);
  EXPECT_LT(first, 12'000'000u);
  EXPECT_THAT(progress[1], StartsWith("http_body_read_progress peer=p:1 method=PUT target=/t read_bytes=12000000 "));
}

// A declared length alone must not pin its whole size in memory.
TEST_F(SizedBodyTest, BufferGrowsWithArrivingBytes) {
  stream_.add("0123456789");
  auto result = read(16 * 1024 * 1024);
  ASSERT_FALSE(result.has_value());
  EXPECT_LE(stream_.largest_read(), 64u * 1024u);
}

TEST(ChunkedBodyTest, LargeDeclaredChunkDoesNotAllocateAhead) {
  // The size is hexadecimal: 1000000 is 16 MiB, exactly the limit passed below. The size line is
  // therefore accepted and the failure comes from the missing bytes.
  testing::MemoryStream stream("1000000\r\nabc");
  BufferedReader reader(stream);
  auto result = read_chunked_body(reader, 16 * 1024 * 1024);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "client closed request body early");
  EXPECT_LE(stream.largest_read(), 64u * 1024u);
}

TEST(ChunkedBodyTest, DeadlineIsClearedAfterTheBody) {
  testing::MemoryStream stream("0\r\n\r\n");
  BufferedReader reader(stream);
  // A zero chunk and an empty trailer form a complete, empty body. After it the reader must report
  // no passed deadline, under the real clock and under the stepping one.
  ASSERT_OK(read_chunked_body(reader, 10));
  EXPECT_FALSE(reader.deadline_passed());
  testing::SteppingClockEnv clock(std::chrono::hours(1));
  platform::ScopedEnv scoped(clock);
  EXPECT_FALSE(reader.deadline_passed());
}

TEST(LimitedLineTest, LimitCountsTheLineEnd) {
  // With its line end the first line has 5 bytes and just fits. The second has 6 and is refused,
  // although its text alone would fit.
  testing::MemoryStream stream("abc\r\nabcd\r\n");
  BufferedReader reader(stream);
  std::string line;
  EXPECT_THAT(read_limited_line(reader, line, 5, "too long"), IsOkAndHolds(5u));
  EXPECT_EQ(line, "abc\r\n");
  auto result = read_limited_line(reader, line, 5, "too long");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().status, 431);
  EXPECT_EQ(result.error().message, "too long");
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
