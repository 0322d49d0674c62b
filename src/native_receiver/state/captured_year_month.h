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

}  // namespace corvanta::native_receiver::state
