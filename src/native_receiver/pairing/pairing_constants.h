// Fixed values of device tokens and pairing digests that are this program's own choice.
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

// Labels of the keyed pairing digests. The first starts every digest input;
// the context labels keep the code digest and the request digest apart.
inline constexpr std::string_view kPairingDigestLabel = "corvanta-pairing-digest1";
inline constexpr std::string_view kPairingCodeDigestContext = "pairing-code-v1";
inline constexpr std::string_view kPairingRequestDigestContext = "pairing-request-canonical-v01";
static_assert(kPairingDigestLabel.size() == 24);
static_assert(kPairingCodeDigestContext.size() == 15);
static_assert(kPairingRequestDigestContext.size() == 29);

// The storage layout that replies and device files name.
inline constexpr std::string_view kStorageLayout = "backup_space_root_by_media_date";

// Starts the message of the device visibility proof; phones use the same text.
inline constexpr std::string_view kDeviceVisibilityProofLabel = "corvanta-device-visibility-v1:";
static_assert(kDeviceVisibilityProofLabel.size() == 30);

}  // namespace corvanta::native_receiver::pairing
