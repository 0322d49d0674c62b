// What the update commands borrow from the desktop's states: the running uploads,
// the spaces' folders, and the tray's pause and resume. The window and the
// development host lend the same; only their exit steps differ.
#pragma once

#include "app_updates/app_updates.h"
#include "desktop/desktop_states.h"

namespace corvanta::commands {

// Requires: `states` outlives `host`.
void lend_desktop_states_to_updates(app_updates::AppUpdateHost& host, const desktop::DesktopStates& states);

}  // namespace corvanta::commands
