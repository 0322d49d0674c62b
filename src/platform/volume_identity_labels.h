// The labels that open the digests of volume identities; changing one changes the
// identity of every volume without a standard UUID, so they stay as they are.
#pragma once

#include <string_view>

namespace corvanta::platform {

// Followed by a NUL and the upper-cased UUID text ("ABCD-1234", NTFS serials).
inline constexpr std::string_view kVolumeUuidTextLabel = "corvanta-volume-uuid-text";

// Followed by NUL-separated file system type, mount source and fsid in hex.
inline constexpr std::string_view kVolumeMountFactsLabel = "corvanta-volume-mount-facts";

}  // namespace corvanta::platform
