// Reading a backup space's logs: which files make them up, the tail of one file,
// its lines within a time window, and a merge of several tails into one ordered,
// duplicate-free list. Read only; a file that is missing, unreadable or no regular
// file contributes no line, and bytes that are not UTF-8 are read as U+FFFD.
// No lock is taken; receivers may append meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::diagnostics {

inline constexpr std::size_t kNoLineLimit = std::numeric_limits<std::size_t>::max();

// The root's receiver log (listed whether it exists or not), then its regular
// files "receiver-migrated-*.log" in ascending path order.
std::vector<std::filesystem::path> receiver_log_sources(std::string_view root_text);

// The root's regular "*.log" files in ascending path order; the receiver log
// alone when there is none.
std::vector<std::filesystem::path> list_retained_log_files(std::string_view root_text);

// How many of `paths` are regular files (links do not count).
std::uint64_t count_existing_log_files(const std::vector<std::filesystem::path>& paths);

// The last `count` lines of the file (blank lines take a place too), without
// trailing white space and without the blank ones, in file order.
std::vector<std::string> read_last_log_lines(const std::filesystem::path& path, std::size_t count);

// Up to `count` newest lines stamped no more than `window_seconds` ago, in file
// order. Every line is looked at, so an out-of-order line further up is found.
std::vector<std::string> read_log_lines_since(const std::filesystem::path& path,
                                              std::uint64_t window_seconds, std::size_t count);

// Orders lines by time stamp, then by their bytes, unstamped lines first, and
// removes duplicates.
void sort_and_deduplicate_log_lines(std::vector<std::string>& lines);

// read_last_log_lines of every source, sorted and de-duplicated, the last `count`.
std::vector<std::string> merge_log_tails(const std::vector<std::filesystem::path>& paths,
                                         std::size_t count);

// True for a line of an HTTP exchange with a loopback peer: the desktop's own
// requests to its receivers.
bool is_loopback_http_log_line(std::string_view line);

}  // namespace corvanta::diagnostics
