// Fixed values of device tokens that are this program's own choice.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvanta::native_receiver::pairing {

// Starts every device token; the generator and the bearer check share it.
inline constexpr std::string_view kDeviceTokenPrefix = "cvt_";
static_assert(kDeviceTokenPrefix.size() == 4);

// Random bytes behind the prefix, and the token's length once they are in
// unpadded base64url (43 characters).
inline constexpr std::size_t kDeviceTokenRandomBytes = 32;
inline constexpr std::size_t kDeviceTokenLength = kDeviceTokenPrefix.size() + 43;

}  // namespace corvanta::native_receiver::pairing
