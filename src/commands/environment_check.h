// desktop_environment_check: prepares the folders and the settings file the
// desktop needs, probes the receiver address the window uses, and gathers the
// paths and advice texts of the environment panel into DesktopEnvironmentCheck.
#pragma once

#include <optional>
#include <string>

#include "commands/command_spec.h"

namespace corvanta::commands {

inline constexpr std::string_view kDefaultDesktopUserLabel = "Corvanta user";

// USER, else USERNAME, else kDefaultDesktopUserLabel; a value that is not UTF-8
// counts as unset, an empty one is kept.
std::string desktop_user_label();

// Arguments: baseUrl, app. The record as compact JSON, 20 keys in order, or the
// text of a failed preparation step.
CommandResult desktop_environment_check_body(const CommandArgs& args, const CommandContext& context);

}  // namespace corvanta::commands
