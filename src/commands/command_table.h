// The program's command table: every command the web content may call, with its
// arguments in reading order, its mode and its join prefix. A command's row joins
// the table together with its body.
#pragma once

#include <span>
#include <string_view>

#include "commands/command_args.h"
#include "commands/command_spec.h"

namespace corvanta::commands {

inline constexpr std::string_view kDesktopName = "Corvanta Desktop";

[[nodiscard]] std::span<const CommandSpec> command_table();

// Reads a `DesktopSettings` argument with the settings file's strict reader.
[[nodiscard]] SettingsReader desktop_settings_reader();

}  // namespace corvanta::commands
