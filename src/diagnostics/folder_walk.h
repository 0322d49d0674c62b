// A walk over a folder tree that never follows a link: every sub-folder is opened
// through its parent's descriptor with O_NOFOLLOW|O_DIRECTORY, so a link swapped
// in between the listing and the open is refused rather than followed.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace corvanta::diagnostics {

// The error texts of one kind of walk; each is followed by ": " and the cause.
struct FolderWalkTexts {
  std::string_view list;      // a folder cannot be opened or listed
  std::string_view entry;     // an entry cannot be read from the listing
  std::string_view metadata;  // an entry's own metadata cannot be read
};

// Called for every entry that is neither a link nor a folder, with the folder's
// descriptor, the entry's name, its path and its lstat metadata.
using FolderWalkVisit = std::function<std::expected<void, std::string>(
    int folder_fd, const char* name, const std::filesystem::path& path, const struct stat& info)>;

// Walks `folder` (nothing when it is missing or is itself a link), descending
// into sub-folders; stops at the first error, of the walk or of `visit`.
[[nodiscard]] std::expected<void, std::string> walk_folder_without_links(
    const std::filesystem::path& folder, const FolderWalkTexts& texts, const FolderWalkVisit& visit);

}  // namespace corvanta::diagnostics
