/*
 * Reads a fixed-position date and time and writes it back in the form of the update status. The
 * parser takes the fields up to the seconds by their offsets, then walks an optional fraction of
 * any length, and what remains must be exactly the zone. The clock time stays as written beside
 * its offset and is not converted to UTC, so the formatter shows the same local time.
 */
#include "app_updates/release_date.h"

#include <cstdlib>

#include <fmt/format.h>

namespace corvanta::app_updates {
namespace {

// Refuses signs and blanks as well as a range that runs past the end, so callers may probe short
// texts without checking the length first.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<ReleaseDate> parse_release_date(std::string_view text) {
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  // The minimum of 20 leaves one character after the seconds, which makes the fixed indexes below
  // and the read of text[19] valid.
  if (!year || !month || !day || !hour || !minute || !second || text.size() < 20) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  // The month is checked before days_in_month uses it as a table index. A leap second, written as
  // 60, is refused.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  ReleaseDate date{*year, static_cast<std::uint8_t>(*month), static_cast<std::uint8_t>(*day),
                   static_cast<std::uint8_t>(*hour), static_cast<std::uint8_t>(*minute),
                   static_cast<std::uint8_t>(*second), 0, 0};
  std::size_t at = 19;
  if (text[at] == '.') {
    ++at;
    std::size_t start = at;
    // Weight of the first fraction digit in nanoseconds: ".123" gives 100,000,000 + 20,000,000 +
    // 3,000,000. After nine digits the weight has divided down to 0, so further digits are
    // consumed but add nothing.
    std::uint32_t scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      date.nanosecond += static_cast<std::uint32_t>(text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") return date;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  auto offset_hours = digits(zone, 1, 2);
  auto offset_minutes = digits(zone, 4, 2);
  if (!offset_hours || !offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
  // The sign applies to hours and minutes together: "-05:30" gives -(18000 + 1800) = -19800.
  date.offset_seconds = (*offset_hours * 3600 + *offset_minutes * 60) * (zone[0] == '-' ? -1 : 1);
  return date;
}

std::string format_release_date(const ReleaseDate& date) {
  // Padding to nine digits keeps the place value: 5,000,000 ns becomes "005000000" and is trimmed
  // to "005".
  std::string fraction = fmt::format("{:09}", date.nanosecond);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // The sign is printed separately, so the divisions work on the absolute value: -19800 gives
  // "-05:30:00". A zero offset prints as plus, even if it was read as "-00:00".
  const int offset = std::abs(date.offset_seconds);
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", date.year, date.month, date.day,
                     date.hour, date.minute, date.second, fraction, date.offset_seconds < 0 ? '-' : '+',
                     offset / 3600, offset / 60 % 60, offset % 60);
}

}  // namespace corvanta::app_updates
