// What the logs export of a backup space needs besides writing the file: the
// suggested name, the save dialog, the check of the chosen path against the
// space's own logs, the source names and the reply record.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_dialogs/file_dialog.h"

namespace corvanta::diagnostics {

struct LogsExportResult {
  std::string space_id;      // as stored in the settings, not masked
  std::string generated_at;  // UTC time stamp
  std::uint64_t line_count = 0;
  std::uint64_t source_file_count = 0;
  std::string path;  // the file written
};

// One compact JSON object, keys in declaration order.
std::string serialize_logs_export_result(const LogsExportResult& result);

// "Corvanta-complete-logs-{stamp}.txt": the time stamp with ":" and "." as "-",
// "T" and "Z" as "_", then "_" trimmed from both ends.
std::string suggested_log_export_file_name(std::string_view generated_at);

// Asks through `dialogs` with the title "Export Corvanta Logs", the one filter
// "Text log" (*.txt), overwrite confirmation and the window "main" as parent.
// Nothing when cancelled; a URI answer must be a file URL of this computer.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> choose_log_export_path(
    file_dialogs::FileDialogService& dialogs, std::string_view suggested_file_name);

// The checks, in order, each with its text: absolute, has a file name, is not an
// existing link or folder, has a parent that resolves to a folder, and is none of
// `sources` (the same file by any route: same inode when it exists, same
// canonical path otherwise).
[[nodiscard]] std::expected<void, std::string> validate_log_export_path(
    const std::filesystem::path& chosen, const std::vector<std::filesystem::path>& sources);

// Each source's file name, or "receiver.log" when it has none that is text.
std::vector<std::string> collect_log_source_names(const std::vector<std::filesystem::path>& sources);

}  // namespace corvanta::diagnostics
