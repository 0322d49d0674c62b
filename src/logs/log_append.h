// Appending to a plain-text log: maintenance when due, then one write under the
// log's lock, so that a compaction cannot rename a new file over the one the text
// goes into.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvanta::logs {

// Runs maintain_log_if_due, then appends `text` (the caller's complete line or
// lines) to the log, creating it when missing. Failures are ignored. The folder
// must already exist; the caller must not hold the log's lock.
void append_to_log(const std::filesystem::path& log_path, std::string_view text);

}  // namespace corvanta::logs
