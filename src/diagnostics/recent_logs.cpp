/*
 * Looks up a space, gathers the recent lines of its receiver logs into one list and returns them
 * as a struct that serialize_recent_logs turns into JSON. Lines stay raw until redact_log_lines,
 * so none may leave recent_logs_of_space before that call.
 */
#include "diagnostics/recent_logs.h"

#include <algorithm>
#include <filesystem>

#include "desktop/backup_folder_checks.h"
#include "desktop/settings_file.h"
#include "diagnostics/legacy_layout_migration.h"
#include "diagnostics/log_folders.h"
#include "diagnostics/log_redaction.h"
#include "diagnostics/log_tails.h"
#include "native_receiver/state/json_write.h"
#include "platform/utc_time.h"

namespace corvanta::diagnostics {

namespace state = native_receiver::state;

// Keys are appended by hand in a fixed order; a default nlohmann::json object would emit them
// sorted by name.
std::string serialize_recent_logs(const RecentLogs& logs) {
  std::string out = "{\"space_id\":";
  state::append_json_string(out, logs.space_id);
  out += ",\"generated_at\":";
  state::append_json_string(out, logs.generated_at);
  out += ",\"minutes\":";
  state::append_json_unsigned(out, logs.minutes);
  out += ",\"line_count\":";
  state::append_json_unsigned(out, logs.line_count);
  out += ",\"lines\":[";
  for (std::size_t i = 0; i < logs.lines.size(); ++i) {
    if (i > 0) out += ',';
    state::append_json_string(out, logs.lines[i]);
  }
  out += "]}";
  return out;
}

RecentLogs recent_logs_of_space(std::string_view space_id, std::string_view root_text) {
  // Must come before the sources are listed, or a legacy file moved later would be absent from
  // this reply.
  migrate_legacy_backup_layout(root_text);
  (void)maintain_log_folder(log_folder_of(root_text));

  std::vector<std::string> lines;
  for (const std::filesystem::path& source : receiver_log_sources(root_text)) {
    // The limit holds per file, so two sources can bring 480 lines; the total is cut after the
    // merge.
    std::vector<std::string> recent =
        read_log_lines_since(source, kRecentLogWindowSeconds, kRecentLogLineLimit);
    lines.insert(lines.end(), std::make_move_iterator(recent.begin()),
                 std::make_move_iterator(recent.end()));
  }
  // The cut below removes from the front, which is the oldest end only once the list is sorted: of
  // 300 lines, the first 60 go.
  sort_and_deduplicate_log_lines(lines);
  if (lines.size() > kRecentLogLineLimit) {
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kRecentLogLineLimit));
  }
  // The cut comes first: loopback lines among the newest 240 still take places.
  std::erase_if(lines, [](const std::string& line) { return is_loopback_http_log_line(line); });

  // `minutes` keeps its default of 10, which has to agree with the 600-second window used for
  // reading.
  RecentLogs logs;
  logs.space_id = std::string(space_id);
  logs.generated_at = platform::format_utc_now();
  logs.lines = redact_log_lines(std::move(lines));
  // Counted on the final list, so it equals the length of the serialized array.
  logs.line_count = logs.lines.size();
  return logs;
}

std::expected<RecentLogs, std::string> backup_space_recent_logs(std::string_view space_id) {
  auto space = desktop::find_backup_space(space_id);
  if (!space) return std::unexpected(space.error());
  // Returning here keeps the migration and log maintenance, which change files, away from a folder
  // that failed its check.
  if (auto available = desktop::check_backup_space_available(*space); !available) {
    return std::unexpected(available.error());
  }
  return recent_logs_of_space(space->id, space->path);
}

}  // namespace corvanta::diagnostics
