// The exclusive lock on a backup folder's `.corvanta/receiver.lock`: the only guard
// between receivers, in this process and in others. The lock is flock(2) on the
// open descriptor, so it belongs to that open file: a second open of the same file,
// even in the same process, cannot take it, and closing the descriptor frees it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/env.h"

namespace corvanta::native_receiver::runtime {

inline constexpr std::string_view kReceiverFolderInUse = "another receiver is already using this backup folder";

// Creates the metadata folder, checks that neither it nor the lock file is a link
// (or the lock file a folder), opens or creates the file without truncating it and
// takes the lock without waiting. Errors: "unable to open backup receiver lock: {}",
// kReceiverFolderInUse, "unable to lock backup folder: {}".
[[nodiscard]] std::expected<platform::UniqueFd, std::string> lock_backup_folder(
    const std::filesystem::path& backup_root);

}  // namespace corvanta::native_receiver::runtime
