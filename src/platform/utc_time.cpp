#include "platform/utc_time.h"

#include <array>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "platform/env.h"

namespace corvanta::platform {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Days from 0000-03-01 (the start of era 0) to 1970-01-01.
constexpr std::int64_t kEpochShift = 719468;

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The era-based inverse of days_from_civil: eras of 400 years (146097 days) that
// start on 1 March, so that the leap day is the last day of its year.
CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + kEpochShift;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;  // 0 = March
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month =
      static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Whole seconds of a system time; nothing before the epoch.
std::optional<std::uint64_t> unix_seconds_of(std::chrono::system_clock::duration since_epoch) {
  if (since_epoch < std::chrono::system_clock::duration::zero()) return std::nullopt;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// A signed 32-bit decimal with an optional leading "+" or "-"; nothing for any
// other text, for a value that overflows, and for both signs at once ("+-5").
std::optional<std::int32_t> parse_i32(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') {
    piece.remove_prefix(1);
    if (piece.empty() || piece.front() < '0' || piece.front() > '9') return std::nullopt;
  }
  std::int32_t value = 0;
  const char* end = piece.data() + piece.size();
  auto [ptr, ec] = std::from_chars(piece.data(), end, value);
  if (ec != std::errc() || ptr != end || piece.empty()) return std::nullopt;
  return value;
}

// The numbers among `text`'s pieces between `separator`s, skipping pieces that are
// not numbers, when there are exactly three of them. With `cut_at_full_stop`, each
// piece ends at its first ".". Log compaction parses every line's time stamp, so
// this allocates nothing.
std::optional<std::array<std::int32_t, 3>> three_numbers_between(std::string_view text,
                                                                 char separator,
                                                                 bool cut_at_full_stop) {
  std::array<std::int32_t, 3> numbers{};
  std::size_t count = 0;
  while (true) {
    const std::size_t next = text.find(separator);
    std::string_view piece = text.substr(0, next);
    if (cut_at_full_stop) piece = piece.substr(0, piece.find('.'));
    if (auto number = parse_i32(piece)) {
      if (count == numbers.size()) return std::nullopt;
      numbers[count++] = *number;
    }
    if (next == std::string_view::npos) break;
    text.remove_prefix(next + 1);
  }
  if (count != numbers.size()) return std::nullopt;
  return numbers;
}

struct DateAndTime {
  std::array<std::int32_t, 3> date;
  std::array<std::int32_t, 3> time;
};

// The numbers of the form every writer uses, "2024-01-02T03:04:05" (the final "Z"
// already removed), read digit by digit: compaction reads a stamp on every line
// of a full log. The general reader gives the same numbers for this form.
std::optional<DateAndTime> canonical_date_and_time(std::string_view text) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (digit != (kShape[i] == 'd') || (!digit && text[i] != kShape[i])) return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t digits) {
    std::int32_t value = 0;
    for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  return DateAndTime{{number(0, 4), number(5, 2), number(8, 2)},
                     {number(11, 2), number(14, 2), number(17, 2)}};
}

bool in_range(std::int32_t value, std::int32_t low, std::int32_t high) {
  return value >= low && value <= high;
}

}  // namespace

std::string format_utc_timestamp(std::uint64_t unix_seconds) {
  const auto days = static_cast<std::int64_t>(unix_seconds / kSecondsPerDay);
  const std::uint64_t second_of_day = unix_seconds % kSecondsPerDay;
  const CivilDate date = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day,
                     second_of_day / 3600, second_of_day % 3600 / 60, second_of_day % 60);
}

std::string format_utc_now() { return format_utc_timestamp(unix_now_seconds()); }

std::optional<std::string> format_system_time_utc(std::filesystem::file_time_type time) {
  const auto system_time = std::chrono::file_clock::to_sys(time);
  auto seconds = unix_seconds_of(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      system_time.time_since_epoch()));
  if (!seconds) return std::nullopt;
  return format_utc_timestamp(*seconds);
}

std::optional<std::uint64_t> parse_utc_timestamp(std::string_view text) {
  if (text.empty() || text.back() != 'Z') return std::nullopt;
  text.remove_suffix(1);
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;

  std::optional<std::array<std::int32_t, 3>> date, time;
  if (const auto canonical = canonical_date_and_time(text)) {
    date = canonical->date;
    time = canonical->time;
  } else {
    date = three_numbers_between(text.substr(0, t), '-', false);
    time = three_numbers_between(text.substr(t + 1), ':', true);
  }
  if (!date || !time) return std::nullopt;
  const auto [year, month, day] = *date;
  const auto [hour, minute, second] = *time;
  if (!in_range(month, 1, 12) || !in_range(day, 1, 31) || !in_range(hour, 0, 23) ||
      !in_range(minute, 0, 59) || !in_range(second, 0, 60)) {
    return std::nullopt;
  }
  const std::int64_t seconds = days_from_civil(year, month, day) * kSecondsPerDay +
                               std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
  if (seconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seconds);
}

std::int64_t days_from_civil(std::int32_t year, std::int32_t month, std::int32_t day) {
  // The year counts from 1 March, so January and February belong to the year before.
  const std::int64_t y = std::int64_t{year} - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t m = month;
  const std::int64_t day_of_year = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + std::int64_t{day} - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - kEpochShift;
}

std::uint64_t unix_now_seconds() {
  return unix_seconds_of(platform::env().system_now().time_since_epoch()).value_or(0);
}

std::uint64_t unix_now_millis() {
  const auto since_epoch = platform::env().system_now().time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::string unix_now_seconds_text() { return fmt::format("{}", unix_now_seconds()); }

}  // namespace corvanta::platform
