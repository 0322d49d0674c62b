// UTC time-stamp text (YYYY-MM-DDTHH:MM:SSZ, proleptic Gregorian, no leap seconds)
// and the Unix clock. The clock reads platform::env().system_now(), so tests can
// set it anywhere; a moment before 1970 reads as the epoch itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::native_receiver::state {

// The current time as time-stamp text.
std::string format_utc_now();

// The moment `unix_seconds` as time-stamp text.
std::string format_utc_timestamp(std::uint64_t unix_seconds);

// The strict reader of time-stamp text; nothing for other forms and for moments
// before 1970.
std::optional<std::uint64_t> parse_utc_timestamp(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date, negative before 1970.
std::int64_t days_from_civil(std::int32_t year, std::int32_t month, std::int32_t day);

// Whole seconds since the Unix epoch.
std::uint64_t unix_now_seconds();

}  // namespace corvanta::native_receiver::state
