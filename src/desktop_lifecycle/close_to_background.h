// The environment check's line on closing the main window while receivers run.
#pragma once

#include <string>

namespace corvanta::desktop_lifecycle {

// From the setting keep_receiver_available_from_tray and whether the background
// monitor runs.
std::string close_to_background_status(bool keep_receiver_available_from_tray, bool monitor_running);

}  // namespace corvanta::desktop_lifecycle
