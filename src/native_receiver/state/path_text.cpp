/*
 * Hands a path's native text to lossy_utf8 to get displayable text.
 */
#include "native_receiver/state/path_text.h"

namespace corvanta::native_receiver::state {

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace corvanta::native_receiver::state
