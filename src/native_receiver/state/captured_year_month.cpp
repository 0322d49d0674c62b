/*
 * Checks capture years and months and cuts them out of timestamps. Both entry points end in
 * parse_captured_year_month, so the same digit and range rules hold for either source.
 */
#include "native_receiver/state/captured_year_month.h"

#include <algorithm>

#include "platform/text_trim.h"

namespace corvanta::native_receiver::state {
namespace {

bool all_ascii_digits(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<CapturedYearMonth> parse_captured_year_month(std::optional<std::string_view> year,
                                                           std::optional<std::string_view> month) {
  if (!year || !month) return std::nullopt;
  std::string_view y = platform::trim_unicode(*year);
  std::string_view m = platform::trim_unicode(*month);
  if (!all_ascii_digits(y, 4) || !all_ascii_digits(m, 2)) return std::nullopt;
  // The digit check above makes both characters '0' to '9', so "00" and "13" reach the range test
  // as 0 and 13 and fail there.
  int month_number = (m[0] - '0') * 10 + (m[1] - '0');
  if (month_number < 1 || month_number > 12) return std::nullopt;
  return CapturedYearMonth{std::string(y), std::string(m)};
}

std::optional<CapturedYearMonth> captured_year_month_from_timestamp(
    std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = platform::trim_unicode(*text);
  // The length test comes first because index 4 and the month's two characters must exist.
  // "2024-3-15" passes here but yields "3-" as month and is refused.
  if (trimmed.size() < 7 || trimmed[4] != '-') return std::nullopt;
  return parse_captured_year_month(trimmed.substr(0, 4), trimmed.substr(5, 2));
}

}  // namespace corvanta::native_receiver::state
