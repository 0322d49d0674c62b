// The release channel that an update check asks on, read afresh from the
// environment at every check.
#pragma once

#include <string_view>

namespace corvanta::app_updates {

inline constexpr const char* kUpdateChannelVariable = "CORVANTA_UPDATE_CHANNEL";

enum class UpdateChannel { kStable, kBeta, kCanary };

// "beta" and "canary" exactly (no trimming, no case folding); anything else,
// or no variable, is stable.
UpdateChannel read_update_channel();
UpdateChannel update_channel_from_text(std::string_view value);

std::string_view update_channel_text(UpdateChannel channel);
// "stable.json", "beta.json" or "canary.json".
std::string_view update_manifest_file_name(UpdateChannel channel);

}  // namespace corvanta::app_updates
