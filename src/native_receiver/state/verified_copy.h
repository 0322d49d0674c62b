// Whether a verified resource's file is still in place in the backup space.
#pragma once

#include <filesystem>

#include "native_receiver/state/native_resource.h"

namespace corvanta::native_receiver::state {

// True only when the resource is "verified" with all its bytes received, its
// final path lies under the backup root (by whole components, links not
// resolved), and the entry there, read without following a link, is a regular
// file whose length equals received_bytes. Reads metadata only; no digest.
bool is_verified_copy_present(const state::NativeResource& resource,
                              const std::filesystem::path& backup_root);

}  // namespace corvanta::native_receiver::state
