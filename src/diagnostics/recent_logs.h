// The recent-logs view of one backup space: its receiver lines of the last ten
// minutes, without the loopback HTTP lines of the desktop's own requests, each
// line redacted. Runs on the command's thread, never on the GTK main loop.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::diagnostics {

inline constexpr std::uint64_t kRecentLogWindowSeconds = 600;
inline constexpr std::size_t kRecentLogLineLimit = 240;
inline constexpr std::uint64_t kRecentLogMinutes = 10;

struct RecentLogs {
  std::string space_id;
  std::string generated_at;  // UTC time stamp
  std::uint64_t minutes = kRecentLogMinutes;
  std::uint64_t line_count = 0;
  std::vector<std::string> lines;  // redacted, oldest first
};

// One compact JSON object, keys in declaration order.
std::string serialize_recent_logs(const RecentLogs& logs);

// The body once the space is found and its folder available: moves legacy files
// into place and maintains the log folder (failures ignored), reads each recent
// source's stamped lines of the window (at most 240 per file), sorts and
// de-duplicates them, keeps the newest 240, then drops the loopback HTTP lines
// (so fewer than 240 may remain) and redacts the rest.
RecentLogs recent_logs_of_space(std::string_view space_id, std::string_view root_text);

// The command body: finds the space in the settings file ("backup space is not
// configured") and checks its folder by the backup folder checks (the
// unavailable-folder text) before anything is read or moved; the reply names the
// space by its id as stored.
[[nodiscard]] std::expected<RecentLogs, std::string> backup_space_recent_logs(std::string_view space_id);

}  // namespace corvanta::diagnostics
