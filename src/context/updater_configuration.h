// The application context's package version and its plugin configuration
// "updater": the update endpoint and the release public key, both fixed when the
// program is built (CMake cache values CORVANTA_UPDATE_ENDPOINT and
// CORVANTA_UPDATE_PUBKEY). A test build may also name a CA file for its loopback
// update host (CORVANTA_UPDATE_CA_FILE); release builds have none.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace corvanta::context {

inline constexpr std::string_view kPackageVersion = "1.0.1";

// {"updater": {"endpoints": [URL], "pubkey": KEY, "requireSignedVersion": true,
//              "windows": {"installMode": "passive"}}}
nlohmann::json plugin_configuration();

// The same configuration for another endpoint and key (a test build's loopback
// update host).
nlohmann::json updater_plugin_configuration(std::string_view endpoint, std::string_view pubkey);

// Empty in release builds.
std::string_view update_ca_file();

}  // namespace corvanta::context
