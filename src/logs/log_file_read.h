// Reading a log file for display or export, never blocking and never through a
// link: a FIFO or device planted at a log's name would block an ordinary open
// forever, and a link could expose a file that is no log.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/io_error.h"

namespace corvanta::logs {

// The bytes of `path` when it is a regular file; opened with O_NOFOLLOW and
// O_NONBLOCK and checked with fstat, so a link, a FIFO, a device or a folder is
// an error (InvalidInput for a non-regular file) and nothing is waited for.
[[nodiscard]] std::expected<std::string, platform::IoError> read_regular_log_file(
    const std::filesystem::path& path);

// The end of the same file from the start of a line, holding at least its last
// `line_count` lines (the whole file when it has no more): read backwards in
// blocks, so a tail of a large log costs a few blocks, not the file.
[[nodiscard]] std::expected<std::string, platform::IoError> read_regular_log_file_tail(
    const std::filesystem::path& path, std::size_t line_count);

}  // namespace corvanta::logs
