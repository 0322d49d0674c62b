// Whether a path lies under a folder, judged by whole path components.
#pragma once

#include <filesystem>

namespace corvanta::native_receiver::state {

// True when every component of `root` starts `path`, after both are put in
// lexical normal form ("." and ".." folded, repeated and trailing separators
// dropped); links are not resolved. "/backup-old" is not under "/backup"; the
// root itself counts as under the root.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace corvanta::native_receiver::state
