// Whether two folder paths name one folder. On Linux a folder is its device and
// inode number: a link, "..", "/./", a trailing "/", a bind mount and a second
// spelling on a case-insensitive drive all lead to the same pair, while names
// that differ only in letter case are two folders wherever the file system keeps
// them apart. Nothing is compared as text.
#pragma once

#include <compare>
#include <expected>
#include <filesystem>
#include <string>

#include <sys/types.h>

namespace corvanta::desktop {

struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  auto operator<=>(const FolderIdentity&) const = default;
};

// stat(2) of the folder, links followed; the error is the system's text.
[[nodiscard]] std::expected<FolderIdentity, std::string> resolve_folder_identity(const std::filesystem::path& folder);

}  // namespace corvanta::desktop
