// The capture year and month texts that can name an archive folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvanta::native_receiver::state {

struct CapturedYearMonth {
  std::string year;   // four ASCII digits
  std::string month;  // "01" to "12"
  bool operator==(const CapturedYearMonth&) const = default;
};

// Both texts present and, after trimming white space, a four-digit year and a
// two-digit month from 01 to 12: the two trimmed texts; anything else: none.
std::optional<CapturedYearMonth> parse_captured_year_month(std::optional<std::string_view> year,
                                                           std::optional<std::string_view> month);

// A timestamp text that, after trimming white space, starts with four ASCII
// digits, "-" and a two-digit month from 01 to 12 ("2024-03-15T10:00:00Z",
// also just "2024-03"): that year and month; anything else: none.
std::optional<CapturedYearMonth> captured_year_month_from_timestamp(
    std::optional<std::string_view> text);

}  // namespace corvanta::native_receiver::state
