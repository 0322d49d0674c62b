#include "native_receiver/uploads/verified_copy.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

namespace corvanta::native_receiver::uploads {

bool is_path_below(const std::filesystem::path& path, const std::filesystem::path& folder) {
  std::filesystem::path normal_path = path.lexically_normal();
  std::filesystem::path normal_folder = folder.lexically_normal();
  if (normal_folder.empty()) return false;
  // "root/" and "root" name the same folder; the trailing empty component says nothing.
  if (!normal_folder.has_filename()) normal_folder = normal_folder.parent_path();
  auto [folder_end, path_at] = std::mismatch(normal_folder.begin(), normal_folder.end(),
                                             normal_path.begin(), normal_path.end());
  if (folder_end != normal_folder.end() || path_at == normal_path.end()) return false;
  // What follows must name something inside: not the folder itself, not a step back out.
  bool names_inside = false;
  for (; path_at != normal_path.end(); ++path_at) {
    if (*path_at == "..") return false;
    if (!path_at->empty()) names_inside = true;
  }
  return names_inside;
}

bool is_verified_copy_present(const state::NativeResource& resource,
                              const std::filesystem::path& backup_root) {
  if (resource.status != state::kStatusVerified) return false;
  if (resource.received_bytes != resource.size) return false;
  if (!resource.final_path.has_value()) return false;
  std::filesystem::path final_path(*resource.final_path);
  if (!is_path_below(final_path, backup_root)) return false;
  struct stat info {};
  if (::lstat(final_path.c_str(), &info) != 0) return false;
  // A link, folder or device is never the filed copy, whatever its length.
  if (!S_ISREG(info.st_mode)) return false;
  return static_cast<std::uint64_t>(info.st_size) == resource.received_bytes;
}

}  // namespace corvanta::native_receiver::uploads
