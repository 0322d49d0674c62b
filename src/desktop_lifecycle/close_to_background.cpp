/*
 * Turns two flags into one of three status sentences: the setting is tested first, so while it is
 * off monitor_running has no effect on the text.
 */
#include "desktop_lifecycle/close_to_background.h"

namespace corvanta::desktop_lifecycle {

std::string close_to_background_status(bool keep_receiver_available_from_tray, bool monitor_running) {
  if (!keep_receiver_available_from_tray) {
    return "Disabled in Corvanta settings; closing the main window exits receivers.";
  }
  if (monitor_running) {
    return "Close-to-background is active; the background monitor is running and receivers stay available when "
           "the window is hidden.";
  }
  return "Close-to-background is enabled, but the background monitor is not running yet.";
}

}  // namespace corvanta::desktop_lifecycle
