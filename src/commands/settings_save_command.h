// The command that saves the settings record from the window, with the system's
// launch-at-login registration behind it.
#pragma once

#include "commands/command_spec.h"

namespace corvanta::commands {

// Arguments: settings, knownBackupSpaceIds, receiverProcess, receiverSessions.
// Replies the written settings in compact form.
CommandResult save_desktop_settings_body(const CommandArgs& args, const CommandContext& context);

}  // namespace corvanta::commands
