// The hidden log folders ".corvanta/logs" of the backup spaces and of the
// effective backup root: their maintenance, clearing and measuring. Plain
// synchronous file work on the caller's thread. Entries are examined without
// following links: a link (also a log folder that is itself a link) is never
// followed, counted or emptied, and only regular files are ever opened.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::diagnostics {

inline constexpr std::string_view kNetworkPerformanceLogFileName = "network-performance.log";

// The root text trimmed of white space, then ".corvanta/logs/receiver.log".
std::filesystem::path receiver_log_file(std::string_view root_text);

// The root text trimmed, then ".corvanta/logs".
std::filesystem::path log_folder_of(std::string_view root_text);

// Appends `path` to `folders` unless `seen` holds it already.
void add_log_folder(std::set<std::filesystem::path>& seen,
                    std::vector<std::filesystem::path>& folders, const std::filesystem::path& path);

// Deletes the legacy recent-log exports "corvanta-recent-logs-*.txt", compacts
// every "*.log" and deletes the empty ones other than "receiver.log" and
// "network-performance.log". A missing folder succeeds. Stops at the first failed
// deletion of an export or failed compaction with its message.
[[nodiscard]] std::expected<void, std::string> maintain_log_folder(const std::filesystem::path& folder);

// Empties every regular file under the folder, sub-folders included, without
// deleting or creating any; a "*.log" is emptied under its log lock, so a
// compaction cannot bring its lines back. A missing folder succeeds.
[[nodiscard]] std::expected<void, std::string> truncate_log_files(const std::filesystem::path& folder);

// Adds the size and the number of the files under the folder to both counters,
// saturating. A missing folder adds nothing.
[[nodiscard]] std::expected<void, std::string> measure_folder_usage(
    const std::filesystem::path& folder, std::uint64_t& bytes, std::uint64_t& file_count);

// Deletes the diagnostics exports "corvanta-diagnostics-*.json" of a folder; a
// missing folder succeeds.
[[nodiscard]] std::expected<void, std::string> delete_diagnostics_exports(
    const std::filesystem::path& diagnostics_folder);

// The reply of the storage-summary and clear commands.
struct LogStorageSummary {
  std::string path;  // the desktop logs folder
  std::uint64_t bytes = 0;
  std::uint64_t file_count = 0;

  bool operator==(const LogStorageSummary&) const = default;
};

// One compact JSON object, keys in declaration order.
std::string serialize_log_storage_summary(const LogStorageSummary& summary);

}  // namespace corvanta::diagnostics
