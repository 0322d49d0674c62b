// Whether receiving is paused from the tray, and which spaces the last pause
// stopped. Only the tray's pause and resume write it; a backup-space start holds
// its lock for the whole start, so no start runs half-way through a pause.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "native_receiver/state/poisonable_mutex.h"

namespace corvanta::desktop {

inline constexpr std::string_view kTrayReceiverStateLockFailed = "tray receiver state lock failed";
inline constexpr std::string_view kTrayReceiverStateUnavailable = "tray receiver state is unavailable";
inline constexpr std::string_view kReceivingPaused =
    "receiving is paused from the system tray; resume receiving before starting a backup space";

struct TrayReceiverFields {
  std::vector<std::string> paused_backup_space_ids;  // ascending by byte value
  bool paused = false;
};

struct TrayReceiverRuntime {
  native_receiver::state::Poisonable<TrayReceiverFields> fields;
};

}  // namespace corvanta::desktop
