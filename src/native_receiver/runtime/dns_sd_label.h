// The fixed label hashed in front of the TLS fingerprint to make the DNS-SD
// identifier. Changing it renames every receiver on the network.
#pragma once

#include <string_view>

namespace corvanta::native_receiver::runtime {

inline constexpr std::string_view kDnsSdIdentifierLabel = "corvanta-dns-sd-v2:";
static_assert(kDnsSdIdentifierLabel.size() == 19);

}  // namespace corvanta::native_receiver::runtime
