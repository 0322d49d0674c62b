// Keeps plain-text logs bounded without rotating them: before each append the
// writer asks maintain_log_if_due, which compacts the file at most once per
// kLogMaintenanceIntervalSeconds, or at once when it has outgrown kLogSizeCapBytes.
// Compaction keeps the lines of the last kLogRetentionSeconds and then, when they
// outgrow the cap, drops the oldest lines until they fit kLogTrimmedBytes: cut to
// just under the cap, a busy log would be rewritten whole by every append. Logs
// are read as bytes: a file holding invalid UTF-8 is compacted like any other, its
// undecodable lines kept as they are.
//
// Compaction of a log and appends to it share lock_log_file (log_file_lock.h).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::logs {

inline constexpr std::uint64_t kLogSizeCapBytes = 8 * 1024 * 1024;
inline constexpr std::uint64_t kLogTrimmedBytes = kLogSizeCapBytes - kLogSizeCapBytes / 8;
inline constexpr std::uint64_t kLogRetentionSeconds = 24 * 60 * 60;
inline constexpr std::uint64_t kLogMaintenanceIntervalSeconds = 600;

// Compacts the log when it is due and rewrites its marker (the log path with the
// extension "log.last-maintenance") with the current time-stamp text. Due means:
// the log is a regular file and it is over the size cap, or its marker is missing,
// dated in the future, or at least the interval old. Never reports an error.
// Takes the log's lock_log_file; the caller must not hold it.
void maintain_log_if_due(const std::filesystem::path& log_path);

// Rewrites one log file through "<name>.log.maintenance.tmp" and a rename, synced
// so that a crash leaves either the old or the new log whole. A missing path or a
// folder is left alone. Takes the log's lock_log_file; the caller must not hold it.
[[nodiscard]] std::expected<void, std::string> compact_log_file(
    const std::filesystem::path& log_path);

// The line filter of compaction: a line whose time stamp is before `cutoff` is
// dropped, one at or after it kept; a line without a time stamp is kept unless the
// file is `stale` (untouched for longer than the retention window).
bool keep_retained_log_line(std::string_view line, std::uint64_t cutoff, bool stale);

// The time stamp of a log line "[<time stamp>] <message>": the text after the
// leading "[" up to the first "]" (or the line's end) read as UTC time-stamp text.
// Nothing for a line that does not start with "[" or whose text does not parse.
std::optional<std::uint64_t> log_line_timestamp(std::string_view line);

}  // namespace corvanta::logs
