// Constants of the device records: the form of a device token and the storage
// layout name that devices.json and the pairing replies carry.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvanta::native_receiver::state {

// Starts every device token; the generator and the bearer check share it.
inline constexpr std::string_view kDeviceTokenPrefix = "cvt_";
static_assert(kDeviceTokenPrefix.size() == 4);

// Random bytes behind the prefix, and the token's length once they are in
// unpadded base64url (43 characters).
inline constexpr std::size_t kDeviceTokenRandomBytes = 32;
inline constexpr std::size_t kDeviceTokenLength = kDeviceTokenPrefix.size() + 43;

// The storage layout that replies and device files name.
inline constexpr std::string_view kStorageLayout = "backup_space_root_by_media_date";

}  // namespace corvanta::native_receiver::state
