/*
 * Maps the release channel between an environment variable, its name and its manifest file, with
 * stable as the fallback throughout.
 */
#include "app_updates/update_channel.h"

#include <cstdlib>

namespace corvanta::app_updates {

// The match is exact and case-sensitive, so "Beta" or an empty text selects stable without an
// error.
UpdateChannel update_channel_from_text(std::string_view value) {
  if (value == "beta") return UpdateChannel::kBeta;
  if (value == "canary") return UpdateChannel::kCanary;
  return UpdateChannel::kStable;
}

UpdateChannel read_update_channel() {
  // getenv returns null for an unset variable, which must not reach the string_view constructor.
  const char* value = std::getenv(kUpdateChannelVariable);
  return value == nullptr ? UpdateChannel::kStable : update_channel_from_text(value);
}

std::string_view update_channel_text(UpdateChannel channel) {
  switch (channel) {
    case UpdateChannel::kBeta: return "beta";
    case UpdateChannel::kCanary: return "canary";
    case UpdateChannel::kStable: break;
  }
  return "stable";
}

// A new channel needs a case here and in both text functions, or it ends up as stable.
std::string_view update_manifest_file_name(UpdateChannel channel) {
  switch (channel) {
    case UpdateChannel::kBeta: return "beta.json";
    case UpdateChannel::kCanary: return "canary.json";
    case UpdateChannel::kStable: break;
  }
  return "stable.json";
}

}  // namespace corvanta::app_updates
