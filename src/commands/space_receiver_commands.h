// The command bodies that start, authorize, reset and remove the desktop's
// receivers. The desktop's states come from the registry ("DesktopStates", and
// the single states under their own names).
#pragma once

#include "commands/command_spec.h"

namespace corvanta::commands {

// Arguments: spaceId. Replies the NativeReceiverStatus JSON.
CommandResult ensure_backup_space_receiver_blocking(const CommandArgs& args, const BlockingContext& context);
// Arguments: spaceId, receiverSessions. Replies null.
CommandResult remove_backup_space_receiver_session_body(const CommandArgs& args, const CommandContext& context);
// Arguments: spaceId. Replies the DesktopAuthorization JSON, without the token.
CommandResult authorize_backup_space_desktop_blocking(const CommandArgs& args, const BlockingContext& context);
// Arguments: backupRoot, directoryOpened, receiverProcess, sessionState. Replies the status JSON.
CommandResult ensure_local_receiver_body(const CommandArgs& args, const CommandContext& context);
// No arguments. Replies null.
CommandResult reset_receiver_for_backup_directory_change_body(const CommandArgs& args,
                                                              const CommandContext& context);

}  // namespace corvanta::commands
