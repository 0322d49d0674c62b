/*
 * Checks conversion between Unix seconds and UTC text in both directions, the day count beneath
 * it, and the functions that read the current time. Formatting is compared with known moments and
 * the C library, and its output is parsed back to the same number. Clock tests install a fake
 * clock through ScopedEnv, so their results do not depend on the machine's time.
 */
#include "platform/utc_time.h"

#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/fake_clock.h"

namespace corvanta::platform {
namespace {

using ::testing::Optional;
using testing::unix_time;

TEST(UtcTimeTest, FormatsKnownMoments) {
  // The last two rows are one second apart: the year grows to five digits instead of wrapping or
  // failing. 2000 is a leap year because it divides by 400.
  EXPECT_EQ(format_utc_timestamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_utc_timestamp(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(format_utc_timestamp(1704104430), "2024-01-01T10:20:30Z");
  EXPECT_EQ(format_utc_timestamp(253402300799), "9999-12-31T23:59:59Z");
  EXPECT_EQ(format_utc_timestamp(253402300800), "10000-01-01T00:00:00Z");
}

// The C library's gmtime is an independent reference for years it can represent.
TEST(UtcTimeTest, FormatAgreesWithGmtimeAndParsesBack) {
  // A step of 13 days and 3607 seconds also moves the time of day by an hour and seven seconds, so
  // dates and times vary together. The limit of 146400 days covers a full 400-year calendar cycle
  // of 146097. The ull suffix is needed, as the product exceeds 32 bits.
  for (std::uint64_t s = 0; s < 400ull * 366 * 86400; s += 86400 * 13 + 3607) {
    const auto t = static_cast<std::time_t>(s);
    std::tm parts{};
    ASSERT_NE(::gmtime_r(&t, &parts), nullptr);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%SZ", &parts);
    const std::string text = format_utc_timestamp(s);
    // The loop tries over eleven thousand moments, so it stops at the first mismatch instead of
    // repeating it.
    ASSERT_EQ(text, expected) << s;
    ASSERT_THAT(parse_utc_timestamp(text), Optional(s)) << text;
  }
}

TEST(UtcTimeTest, FiveDigitYearsParseBack) {
  // Year 10000 is a leap year, so 59 days and a second after its start is 10000-02-29T00:00:01Z.
  for (std::uint64_t s :
       {253402300800ull, 253402300800ull + 86400 * 59 + 1, 3'000'000'000'000ull}) {
    EXPECT_THAT(parse_utc_timestamp(format_utc_timestamp(s)), Optional(s));
  }
}

TEST(UtcTimeTest, ParsesLenientVariantsToTheSameMoment) {
  struct Case {
    const char* text;
    const char* same_as;
  };
  // Date and time are read as pieces between their "-" or ":" signs; pieces that are empty, no
  // number or too large are passed over, and three numbers must remain on each side. A day up to
  // 31 is accepted in every month and carries over: 2024 has 29 days in February, so February 30
  // is March 1.
  for (const Case& c : {
           Case{"2024-02-30T00:00:00Z", "2024-03-01T00:00:00Z"},  // day past its month
           Case{"2023-02-29T12:00:00Z", "2023-03-01T12:00:00Z"},
           Case{"2024-01-01T10:20:60Z", "2024-01-01T10:21:00Z"},  // second 60
           Case{"2024-01-01T10:20:30.999Z", "2024-01-01T10:20:30Z"},
           Case{"2024-01-01T10:20:30.5.6Z", "2024-01-01T10:20:30Z"},
           Case{"+2024-+01-01T+10:20:30Z", "2024-01-01T10:20:30Z"},
           Case{"2024--01-01T10::20:30Z", "2024-01-01T10:20:30Z"},    // empty pieces skipped
           Case{"2024-x-01-01T10:20:a:30Z", "2024-01-01T10:20:30Z"},  // other pieces skipped
           Case{"99999999999-2024-01-01T10:20:30Z", "2024-01-01T10:20:30Z"},  // overflow skipped
           Case{"2024-1-1T1:2:3Z", "2024-01-01T01:02:03Z"},
       }) {
    const auto expected = parse_utc_timestamp(c.same_as);
    ASSERT_TRUE(expected.has_value()) << c.same_as;
    EXPECT_EQ(parse_utc_timestamp(c.text), expected) << c.text;
  }
  // The rows above compare the parser with itself; this line ties one of their moments to an
  // absolute number.
  EXPECT_THAT(parse_utc_timestamp("2024-01-01T10:20:30Z"), Optional(1704104430u));
}

TEST(UtcTimeTest, RejectsOtherForms) {
  // Leniency ends at fixed ranges: second 60 and February 30 pass, but second 61 and day 32 do
  // not. The skipped "+-1" leaves only two time numbers, so that row fails by count.
  for (const char* text : {
           "",
           "Z",
           "2024-01-01T10:20:30",   // no final Z
           "2024-01-01 10:20:30Z",  // blank instead of T
           "2024-01-01t10:20:30Z",
           "2024-01-01T10:20:30z",
           "2024-13-01T00:00:00Z",
           "2024-00-01T00:00:00Z",
           "2024-01-00T00:00:00Z",
           "2024-01-32T00:00:00Z",
           "2024-01-01T24:00:00Z",
           "2024-01-01T00:60:00Z",
           "2024-01-01T00:00:61Z",
           "2024-01-01T-1:00:00Z",
           "2024-01T00:00:00Z",
           "2024-01-01-01T00:00:00Z",  // two or four date numbers
           "2024-01-01T00:00Z",
           "2024-01-01T00:00:00:00Z",  // two or four time numbers
           "2024-01-01T+-1:00:00Z",    // "+-1" is no number
           " 2024-01-01T00:00:00Z",
           "2024-01-01T00:00:00ZZ",
           "1969-12-31T23:59:59Z",
           "0000-01-01T00:00:00Z",  // before 1970
       }) {
    EXPECT_EQ(parse_utc_timestamp(text), std::nullopt) << text;
  }
}

TEST(UtcTimeTest, DaysFromCivilCountsOnPastMonthEnds) {
  struct Case {
    std::int32_t year, month, day;
    std::int64_t days;
  };
  // Year 0 is a leap year, so its January 1 lies 60 days before March 1: -719468 - 60 = -719528.
  // Year -1 has 365 days, giving -719893. Going back 400 years subtracts exactly 146097 days.
  for (const Case& c : {
           Case{1970, 1, 1, 0},
           Case{1969, 12, 31, -1},
           Case{2000, 3, 1, 11017},
           Case{2024, 2, 30, days_from_civil(2024, 3, 1)},
           Case{2023, 2, 29, days_from_civil(2023, 3, 1)},
           Case{2024, 1, 32, days_from_civil(2024, 2, 1)},
           Case{0, 3, 1, -719468},
           Case{0, 1, 1, -719528},
           Case{-1, 1, 1, -719893},
           Case{-400, 3, 1, -719468 - 146097},
       }) {
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(UtcTimeTest, ClocksReadTheEnvAndClampBefore1970) {
  struct Case {
    std::chrono::system_clock::time_point now;
    std::uint64_t seconds, millis;
    const char* seconds_text;
    const char* utc;
  };
  for (const Case& c : {
           Case{unix_time(-86400 * 200), 0, 0, "0", "1970-01-01T00:00:00Z"},  // 1969
           Case{unix_time(0, -1), 0, 0, "0", "1970-01-01T00:00:00Z"},
           Case{unix_time(0), 0, 0, "0", "1970-01-01T00:00:00Z"},
           Case{unix_time(1700000000, 123456789), 1700000000, 1700000000123, "1700000000",
                "2023-11-14T22:13:20Z"},
           Case{unix_time(1700000000, 999999999), 1700000000, 1700000000999, "1700000000",
                "2023-11-14T22:13:20Z"},  // a fraction is cut, never carried
       }) {
    testing::FakeClockEnv clock(c.now);
    // Declared after the clock, the scope is destroyed first, so the fake clock outlives its use.
    platform::ScopedEnv scope(clock);
    EXPECT_EQ(unix_now_seconds(), c.seconds);
    // 123456789 nanoseconds count as 123 milliseconds, and 999999999 as 999. One nanosecond before
    // 1970 gives 0 here as well.
    EXPECT_EQ(unix_now_millis(), c.millis);
    EXPECT_EQ(unix_now_seconds_text(), c.seconds_text);
    EXPECT_EQ(format_utc_now(), c.utc);
  }
}

TEST(UtcTimeTest, FileTimesBefore1970GiveNothing) {
  auto file_time = [](std::chrono::system_clock::time_point t) {
    // The file clock may count from another epoch than the system clock, so the moment is
    // converted rather than its raw count reused.
    return std::chrono::file_clock::from_sys(t);
  };
  EXPECT_EQ(format_system_time_utc(file_time(unix_time(-1))), std::nullopt);
  // Unlike the clock functions, which clamp to 0, file times have no answer here. Even one
  // nanosecond early counts as before 1970, so the check cannot rest on seconds rounded toward
  // zero.
  EXPECT_EQ(format_system_time_utc(file_time(unix_time(0, -1))), std::nullopt);
  EXPECT_THAT(format_system_time_utc(file_time(unix_time(0))),
              Optional(std::string("1970-01-01T00:00:00Z")));
  EXPECT_THAT(format_system_time_utc(file_time(unix_time(1700000000, 999999999))),
              Optional(std::string("2023-11-14T22:13:20Z")));
}

}  // namespace
}  // namespace corvanta::platform
