// The reply of the directory-access commands: whether a phone may be given access
// to a folder of its backup space, and that folder's name.
#pragma once

#include <optional>
#include <string>

#include "commands/command_spec.h"

namespace corvanta::commands {

struct BackupDirectoryAccess {
  bool supported = false;
  std::optional<std::string> root_name;
};

// Compact JSON, members in declared order; an absent root_name is null.
std::string serialize_backup_directory_access(const BackupDirectoryAccess& access);

// Arguments: spaceId, clientDeviceId, receiverSessions. Clears the phone's
// recorded grant; replies the access as not supported.
CommandResult revoke_backup_directory_access_body(const CommandArgs& args, const CommandContext& context);

}  // namespace corvanta::commands
