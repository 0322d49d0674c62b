// Folder creation inside a backup root that may vanish at any moment (a drive
// unplugged, a folder moved away): everything below the root is created relative
// to a descriptor of the root, so a root that is gone makes the creation fail
// instead of bringing the root, or any folder above it, back.
#pragma once

#include <expected>
#include <filesystem>

#include "platform/io_error.h"

namespace corvanta::platform {

// Creates the missing folders from `root` down to `folder` (the root itself or a
// path lexically inside it, "." and ".." folded), one component at a time with
// Env::open_directory and Env::make_directory, starting from the root opened with
// O_DIRECTORY|O_NOFOLLOW. Each folder it creates is synced into its parent
// (Env::sync of the parent) before the next step, once: never for one that exists. Never creates the root: a missing root fails with
// NotFound. A link, at the root or below it, is refused rather than followed; a
// `folder` outside the root fails with InvalidInput.
[[nodiscard]] std::expected<void, IoError> create_folders_below_root(
    const std::filesystem::path& root, const std::filesystem::path& folder);

}  // namespace corvanta::platform
