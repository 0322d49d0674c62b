// A release's date and time with the UTC offset its manifest gave (RFC 3339), and
// its text in the update status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::app_updates {

struct ReleaseDate {
  std::int32_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;  // east of UTC

  bool operator==(const ReleaseDate&) const = default;
};

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)"; "T"/"Z" in either case or a blank for
// "T". A fraction beyond nanoseconds is cut. Nothing for any other text or an
// impossible date.
std::optional<ReleaseDate> parse_release_date(std::string_view text);

// "2025-01-15 9:30:00.0 +00:00:00": hour without leading zero, the fraction without
// trailing zeros but at least one digit, the offset as ±HH:MM:SS.
std::string format_release_date(const ReleaseDate& date);

}  // namespace corvanta::app_updates
