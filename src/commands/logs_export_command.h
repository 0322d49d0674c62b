// export_backup_space_logs: every retained log line of one backup space, merged
// in time order and redacted, written to a file the user places with the save
// dialog. The task waits for the dialog on its own worker thread.
#pragma once

#include "commands/command_spec.h"

namespace corvanta::commands {

inline constexpr std::string_view kLogExportFileExists = "selected log export file already exists";

// Arguments: app, spaceId. LogsExportResult, null when the dialog was cancelled,
// or the failure text.
CommandResult export_backup_space_logs_body(const CommandArgs& args, const CommandContext& context);

}  // namespace corvanta::commands
