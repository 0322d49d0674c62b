// The archive rule of a backup space and the folders and path texts it gives.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "native_receiver/state/captured_year_month.h"

namespace corvanta::native_receiver::state {

inline constexpr std::string_view kArchiveRuleYearMonth = "yyyy-mm";
inline constexpr std::string_view kArchiveRuleYear = "yyyy";
inline constexpr std::string_view kArchiveRuleFlat = "flat";

// "yyyy" or "flat" in any letter case with any surrounding white space stay
// themselves; everything else, the empty text included, is "yyyy-mm".
std::string_view normalize_archive_rule(std::string_view rule);

// "YYYY/MM", "YYYY" or "." for the rule (normalised first): the storage_path_pattern
// that replies and device summaries show.
std::string_view receiver_storage_path_pattern(std::string_view archive_rule);

// root/year/month, root/year or root itself by the rule; creates nothing.
std::filesystem::path storage_directory_for_archive_rule(const std::filesystem::path& backup_root,
                                                         std::string_view year,
                                                         std::string_view month,
                                                         std::string_view archive_rule);

// The path as UTF-8 text (invalid bytes as U+FFFD) with every backslash turned into
// a forward slash: the form in which storage relative paths are kept and compared.
std::string path_text_with_forward_slashes(const std::filesystem::path& path);

// The year and month folders at the start of a storage relative path ("2024/05/x.jpg"
// or "2024\05\x.jpg"), when there are at least three pieces and the first two are a
// valid year and month; none otherwise.
std::optional<CapturedYearMonth> captured_year_month_from_relative_path(std::string_view relative_path);

}  // namespace corvanta::native_receiver::state
