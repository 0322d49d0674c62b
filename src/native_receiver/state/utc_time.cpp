/*
 * Converts between Unix seconds and time-stamp text with integer arithmetic alone, so no time zone
 * or locale setting affects the result. Formatting splits off the whole days and turns them into a
 * date; parsing cuts the text into numbers, checks their ranges and goes back through
 * days_from_civil. Both directions count years from 1 March, which puts the leap day at the very
 * end of a year.
 */
#include "native_receiver/state/utc_time.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <vector>

#include "platform/env.h"

namespace corvanta::native_receiver::state {
namespace {

// Every piece of `text` between `separator`s that reads as a signed 32-bit
// decimal (a leading "+" allowed); other pieces are skipped. With `cut_at_dot`,
// only the part of a piece before its first full stop is read.
std::vector<std::int32_t> numeric_pieces(std::string_view text, char separator, bool cut_at_dot) {
  std::vector<std::int32_t> numbers;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (cut_at_dot) piece = piece.substr(0, piece.find('.'));
    // from_chars accepts a minus sign but no plus, so the plus has to come off first.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The number must fill the whole piece: "12x" is skipped, not read as 12, and the caller then
    // sees a wrong count of numbers.
    if (!piece.empty() && ec == std::errc() && ptr == piece.data() + piece.size()) {
      numbers.push_back(value);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return numbers;
}

}  // namespace

std::string format_utc_now() { return format_utc_timestamp(unix_now_seconds()); }

std::string format_utc_timestamp(std::uint64_t unix_seconds) {
  std::uint64_t days = unix_seconds / 86400;
  std::uint64_t of_day = unix_seconds % 86400;
  // Civil from days, eras of 400 years starting on 1 March of year 0.
  std::int64_t z = static_cast<std::int64_t>(days) + 719468;
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. For day 11016, z is 730484, era 4, doe 146096,
  // yoe 399 and doy 365; then mp is 11, which gives 29 February 2000.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, of_day / 3600,
                     of_day % 3600 / 60, of_day % 60);
}

std::int64_t days_from_civil(std::int32_t year, std::int32_t month, std::int32_t day) {
  std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  // Integer division truncates towards zero, so negative years are shifted to round down: y = -1
  // gives era -1 and yoe 399.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t m = month;
  std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::uint64_t> parse_utc_timestamp(std::string_view text) {
  if (text.empty() || text.back() != 'Z') return std::nullopt;
  text.remove_suffix(1);
  std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  auto date = numeric_pieces(text.substr(0, t), '-', false);
  // Fractions of a second are dropped here: "09.75" reads as 9.
  auto time = numeric_pieces(text.substr(t + 1), ':', true);
  if (date.size() != 3 || time.size() != 3) return std::nullopt;
  auto in = [](std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; };
  if (!in(date[1], 1, 12) || !in(date[2], 1, 31) || !in(time[0], 0, 23) || !in(time[1], 0, 59) ||
      !in(time[2], 0, 60)) {
    return std::nullopt;
  }
  std::int64_t seconds = days_from_civil(date[0], date[1], date[2]) * 86400 +
                         std::int64_t{time[0]} * 3600 + std::int64_t{time[1]} * 60 + time[2];
  if (seconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seconds);
}

std::uint64_t unix_now_seconds() {
  auto since = platform::env().system_now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace corvanta::native_receiver::state
