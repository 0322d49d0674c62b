// UTC time-stamp text (YYYY-MM-DDTHH:MM:SSZ, proleptic Gregorian, no leap seconds)
// and the Unix clocks. Every clock reads platform::env().system_now(), so tests can
// set it anywhere, 1969 included. A clock that reads a moment before 1970 gives the
// epoch itself (0, "0", 1970-01-01T00:00:00Z) and never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::platform {

// The current time as time-stamp text.
std::string format_utc_now();

// The moment `unix_seconds` as time-stamp text: the year zero-filled to at least
// four digits (five from year 10000 on), the rest two digits each.
std::string format_utc_timestamp(std::uint64_t unix_seconds);

// A file's modification time as time-stamp text, the sub-second part dropped;
// nothing for a time before 1970.
std::optional<std::string> format_system_time_utc(std::filesystem::file_time_type time);

// The strict reader of time-stamp text. Also accepts fractional seconds (dropped),
// an explicit "+" on a number, empty pieces between separators, second 60 and days
// past the end of their month (both counting on into the next minute or month).
// Nothing for any other form and for moments before 1970.
std::optional<std::uint64_t> parse_utc_timestamp(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date, negative before 1970. The
// day is not limited to its month's length: day 30 of February is 1 or 2 March.
std::int64_t days_from_civil(std::int32_t year, std::int32_t month, std::int32_t day);

// Whole seconds since the Unix epoch.
std::uint64_t unix_now_seconds();

// Milliseconds since the Unix epoch, truncated.
std::uint64_t unix_now_millis();

// unix_now_seconds() in decimal without leading zeros.
std::string unix_now_seconds_text();

}  // namespace corvanta::platform
