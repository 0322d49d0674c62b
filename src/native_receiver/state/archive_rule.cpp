/*
 * Turns an archive rule text into a folder, a display pattern or, in the other direction, reads
 * year and month back from a stored path. The functions that take a rule pass it through
 * normalize_archive_rule first, so they compare against the three constants only and treat unknown
 * rules as year and month.
 */
#include "native_receiver/state/archive_rule.h"

#include <algorithm>
#include <vector>

#include "native_receiver/state/utf8_text.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::state {

std::string_view normalize_archive_rule(std::string_view rule) {
  std::string folded(platform::trim_unicode(rule));
  std::transform(folded.begin(), folded.end(), folded.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // Returns the constant and not folded, whose characters end with this call.
  if (folded == kArchiveRuleYear) return kArchiveRuleYear;
  if (folded == kArchiveRuleFlat) return kArchiveRuleFlat;
  return kArchiveRuleYearMonth;
}

std::string_view receiver_storage_path_pattern(std::string_view archive_rule) {
  std::string_view rule = normalize_archive_rule(archive_rule);
  if (rule == kArchiveRuleYear) return "YYYY";
  if (rule == kArchiveRuleFlat) return ".";
  return "YYYY/MM";
}

std::filesystem::path storage_directory_for_archive_rule(const std::filesystem::path& backup_root,
                                                         std::string_view year,
                                                         std::string_view month,
                                                         std::string_view archive_rule) {
  std::string_view rule = normalize_archive_rule(archive_rule);
  // The flat rule uses neither year nor month, and the year rule ignores month. Both are joined as
  // given, so they must be plain folder names.
  if (rule == kArchiveRuleFlat) return backup_root;
  if (rule == kArchiveRuleYear) return backup_root / year;
  return backup_root / year / month;
}

std::string path_text_with_forward_slashes(const std::filesystem::path& path) {
  std::string text = lossy_utf8(path.native());
  // In UTF-8 the backslash byte never occurs inside a longer character, so replacing byte by byte
  // is enough.
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::optional<CapturedYearMonth> captured_year_month_from_relative_path(std::string_view relative_path) {
  std::string text(relative_path);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::vector<std::string_view> pieces;
  std::string_view rest = text;
  while (true) {
    std::size_t slash = rest.find('/');
    pieces.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // "2024/05/x.jpg" gives three pieces, while "2024/05" gives two and has no file below the month.
  // A leading slash makes the first piece empty, which then fails as a year.
  if (pieces.size() < 3) return std::nullopt;
  return parse_captured_year_month(pieces[0], pieces[1]);
}

}  // namespace corvanta::native_receiver::state
