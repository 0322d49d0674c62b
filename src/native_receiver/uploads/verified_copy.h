// Whether a resource's stored copy is still the file the receiver filed.
#pragma once

#include <filesystem>

#include "native_receiver/state/native_resource.h"

namespace corvanta::native_receiver::uploads {

// True when the resource is "verified" with all its bytes received, has a final
// path that lies under `backup_root` by whole components (compared lexically),
// and that path, read without following a link, is a regular file of exactly
// `received_bytes` bytes. Reads only file metadata.
bool is_verified_copy_present(const state::NativeResource& resource,
                              const std::filesystem::path& backup_root);

// True when `path` lies strictly below `folder`, comparing the lexically
// normalised forms component by component; a ".." that climbs out counts as
// outside. Touches no file.
bool is_path_below(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace corvanta::native_receiver::uploads
