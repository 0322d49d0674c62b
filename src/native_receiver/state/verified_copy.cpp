/*
 * Judges the record first and asks the disk last, with a single lstat, so a resource whose record
 * already rules it out costs no file access for its entry.
 */
#include "native_receiver/state/verified_copy.h"

#include <sys/stat.h>

#include <cstdint>

#include "native_receiver/state/path_containment.h"

namespace corvanta::native_receiver::state {

bool is_verified_copy_present(const state::NativeResource& resource,
                              const std::filesystem::path& backup_root) {
  if (resource.status != state::kStatusVerified) return false;
  if (resource.received_bytes != resource.size) return false;
  if (!resource.final_path.has_value()) return false;
  std::filesystem::path final_path(*resource.final_path);
  if (!state::path_is_within(final_path, backup_root)) return false;
  struct stat info {};
  // A link is reported as itself, so it fails the regular-file test below even when its target has
  // the right length.
  if (::lstat(final_path.c_str(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) return false;
  return static_cast<std::uint64_t>(info.st_size) == resource.received_bytes;
}

}  // namespace corvanta::native_receiver::state
