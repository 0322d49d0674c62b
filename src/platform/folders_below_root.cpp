#include "platform/folders_below_root.h"

#include <fcntl.h>

#include "platform/env.h"

namespace corvanta::platform {
namespace {

std::expected<std::filesystem::path, IoError> relative_to_root(const std::filesystem::path& root,
                                                               const std::filesystem::path& folder) {
  std::filesystem::path relative = folder.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") {
    return std::unexpected(io_error_custom(
        IoErrorKind::InvalidInput, "folder " + folder.string() + " is not inside " + root.string()));
  }
  return relative;
}

// Opens `name` inside `parent`, creating it first when it is missing. A new folder
// is synced into its parent at once: a power cut must not lose the folder of a file
// that the index already names. A folder that another writer creates meanwhile is
// used as it is (that writer syncs it).
std::expected<UniqueFd, IoError> open_or_make(int parent, const std::filesystem::path& name) {
  auto opened = env().open_directory(parent, name);
  if (opened || opened.error().kind != IoErrorKind::NotFound) return opened;
  if (auto made = env().make_directory(parent, name, 0777); !made) {
    if (made.error().kind != IoErrorKind::AlreadyExists) return std::unexpected(made.error());
  } else if (auto synced = env().sync(parent); !synced) {
    return std::unexpected(synced.error());
  }
  return env().open_directory(parent, name);
}

}  // namespace

std::expected<void, IoError> create_folders_below_root(const std::filesystem::path& root,
                                                       const std::filesystem::path& folder) {
  auto relative = relative_to_root(root, folder);
  if (!relative) return std::unexpected(relative.error());
  auto current = env().open_directory(AT_FDCWD, root.empty() ? "." : root);
  if (!current) return std::unexpected(current.error());
  for (const std::filesystem::path& name : *relative) {
    if (name.empty() || name == ".") continue;
    auto next = open_or_make(current->get(), name);
    if (!next) return std::unexpected(next.error());
    current = std::move(next);
  }
  return {};
}

}  // namespace corvanta::platform
