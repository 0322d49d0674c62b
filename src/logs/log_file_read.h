// Reading a log file for display or export, never blocking and never through a
// link: a FIFO or device planted at a log's name would block an ordinary open
// forever, and a link could expose a file that is no log.
#pragma once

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

}  // namespace corvanta::logs
