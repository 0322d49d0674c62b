// Crash-safe file writes: the target is only ever replaced by a complete, synced
// temporary file, so a crash or a failed write leaves the old target as it was.
// Callers serialise writes to the same target themselves.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/io_error.h"

namespace corvanta::native_receiver::state {

// Writes `bytes` to a new sibling ".<name>.<pid>.<ns since 1970>.<counter>.tmp"
// (created exclusively with `mode`, less the umask), syncs it and moves it over
// `target` with replace_file_write_through. The temporary file is removed on
// every failure after its creation. Pass 0600 for files that hold secrets.
[[nodiscard]] std::expected<void, platform::IoError> write_file_atomically(
    const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0644);

// Renames `source` over `target`, then syncs the target's folder so that the
// rename itself reaches the disk. `source` must already be synced.
[[nodiscard]] std::expected<void, platform::IoError> replace_file_write_through(
    const std::filesystem::path& source, const std::filesystem::path& target);

// The fixed temporary sibling of write_file_via_tmp: the target with extension
// "tmp" (devices.json -> devices.tmp).
std::filesystem::path via_tmp_path(const std::filesystem::path& target);

// Writes `bytes` to via_tmp_path(target) (created or truncated), syncs it and
// renames it over `target`. Errors name the target: "unable to write|sync|store
// <target>: <cause>". A temporary file left by a failure stays for the next
// write or restore_metadata_file.
[[nodiscard]] std::expected<void, std::string> write_file_via_tmp(
    const std::filesystem::path& target, std::string_view bytes);

// The whole file, or nothing when it does not exist; else "unable to read <path>: <cause>".
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_optional_file(
    const std::filesystem::path& path);

// Puts a file back as read_optional_file saw it before a failed change: rewrites
// the saved bytes (recreating the parent folder below `backup_root`, never the root
// itself), or removes the file when there were none; then removes the stale
// via_tmp_path sibling.
[[nodiscard]] std::expected<void, std::string> restore_metadata_file(
    const std::filesystem::path& backup_root, const std::filesystem::path& path,
    const std::optional<std::string>& saved);

}  // namespace corvanta::native_receiver::state
