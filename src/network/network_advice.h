// The fixed advice texts that the desktop environment check shows about reaching
// this computer from the phone over the home network.
#pragma once

#include <string>
#include <string_view>

namespace corvanta::network {

// The platform this program reports itself as.
inline constexpr std::string_view kDesktopPlatform = "linux";

// Advice on the local-network permission for `platform` ("windows", "macos" or
// any other, which includes "linux").
std::string local_network_guidance_text(std::string_view platform);

// Advice on the firewall for `platform`.
std::string firewall_guidance_text(std::string_view platform);

}  // namespace corvanta::network
