// One process-wide lock per log file, shared by every writer that appends to a log
// and by its compaction. Compaction reads the whole log and renames a rewritten copy
// over it; a line appended in between would land in the replaced file and be lost,
// so the append (open and write) and the compaction (read to rename) of one log
// never overlap.
#pragma once

#include <filesystem>
#include <mutex>

namespace corvanta::logs {

// Blocks until the lock of `log_path` is free. Paths that name the same file
// through different spellings of its folder share one lock. Not re-entrant.
// Lock order: any receiver lock first, then this one.
[[nodiscard]] std::unique_lock<std::mutex> lock_log_file(const std::filesystem::path& log_path);

}  // namespace corvanta::logs
