// Fixed values of the pairing digests and visibility proof that are this program's own choice.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvanta::native_receiver::pairing {

// Labels of the keyed pairing digests. The first starts every digest input;
// the context labels keep the code digest and the request digest apart.
inline constexpr std::string_view kPairingDigestLabel = "corvanta-pairing-digest1";
inline constexpr std::string_view kPairingCodeDigestContext = "pairing-code-v1";
inline constexpr std::string_view kPairingRequestDigestContext = "pairing-request-canonical-v01";
static_assert(kPairingDigestLabel.size() == 24);
static_assert(kPairingCodeDigestContext.size() == 15);
static_assert(kPairingRequestDigestContext.size() == 29);

// Starts the message of the device visibility proof; phones use the same text.
inline constexpr std::string_view kDeviceVisibilityProofLabel = "corvanta-device-visibility-v1:";
static_assert(kDeviceVisibilityProofLabel.size() == 30);

}  // namespace corvanta::native_receiver::pairing
