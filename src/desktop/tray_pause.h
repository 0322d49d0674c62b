// Pausing every receiver from the tray and bringing the paused spaces back: all
// of them or none. While paused no backup-space receiver can start.
#pragma once

#include <expected>
#include <string>

#include "desktop/desktop_states.h"

namespace corvanta::desktop {

// Sets `paused`, stops every running backup-space receiver and the single-folder
// receiver, stores the stopped spaces' ids sorted, refreshes the tray and prints
// "receivers paused from system tray".
[[nodiscard]] std::expected<void, std::string> pause_receivers_from_tray(const DesktopStates& states);

// Starts every paused space again; when any fails, stops the ones it started,
// pauses again (the list kept) and fails with "unable to resume all paused
// receivers: {id}: {error}; ...".
[[nodiscard]] std::expected<void, std::string> resume_receivers_from_tray(const DesktopStates& states);

}  // namespace corvanta::desktop
