// open_platform_settings: one of five system settings panels or tools, started by
// a short panel name and left to run on its own.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "commands/command_spec.h"

namespace corvanta::commands {

inline constexpr std::string_view kUnsupportedSettingsPanel = "unsupported system settings panel";

struct PanelProgram {
  std::string_view program;
  std::vector<std::string> arguments;
};

// The programs that can show `panel`, in the order they are tried; empty for a
// name that is not exactly one of wifi, energy, full-disk-access, firewall, disk.
std::vector<PanelProgram> platform_settings_programs(std::string_view panel);

// Arguments: panel. Starts the first program of the panel found on PATH: null,
// kUnsupportedSettingsPanel, or "unable to open system settings: {cause}".
CommandResult open_platform_settings_body(const CommandArgs& args, const CommandContext& context);

}  // namespace corvanta::commands
