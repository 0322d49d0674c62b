/*
 * Identifies a folder by the device and inode its path finally leads to, so a missing folder or a
 * dangling link is an error.
 */
#include "desktop/folder_identity.h"

#include <cerrno>

#include <sys/stat.h>

#include "platform/io_error.h"

namespace corvanta::desktop {

std::expected<FolderIdentity, std::string> resolve_folder_identity(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::unexpected(platform::io_error_from_errno(errno).to_string());
  return FolderIdentity{info.st_dev, info.st_ino};
}

}  // namespace corvanta::desktop
