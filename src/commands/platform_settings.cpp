/*
 * Starts a system settings program for a short panel name. The name is trimmed and mapped to
 * candidates in order of preference, and the first one found on PATH is started detached. A
 * candidate that is not found gives way to the next, but one that is found and fails to start ends
 * the command. For wifi, nm-connection-editor is therefore tried only when gnome-control-center is
 * not found.
 */
#include "commands/platform_settings.h"

#include <optional>

#include "commands/reply_json.h"
#include "platform/program_launch.h"
#include "platform/text_trim.h"

namespace corvanta::commands {

// GNOME's control centre and the common standalone tools. This platform has no
// grant like full-disk access: the privacy page is the nearest one.
std::vector<PanelProgram> platform_settings_programs(std::string_view panel) {
  if (panel == "wifi") return {{"gnome-control-center", {"wifi"}}, {"nm-connection-editor", {}}};
  if (panel == "energy") return {{"gnome-control-center", {"power"}}};
  if (panel == "full-disk-access") return {{"gnome-control-center", {"privacy"}}};
  if (panel == "firewall") return {{"firewall-config", {}}, {"gufw", {}}};
  if (panel == "disk") return {{"gnome-disks", {}}};
  return {};
}

CommandResult open_platform_settings_body(const CommandArgs& args, const CommandContext&) {
  const std::vector<PanelProgram> candidates = platform_settings_programs(platform::trim_unicode(args.text(0)));
  if (candidates.empty()) return std::unexpected(std::string(kUnsupportedSettingsPanel));
  std::optional<platform::IoError> first_failure;
  for (const PanelProgram& candidate : candidates) {
    auto found = platform::find_program_on_path(candidate.program);
    if (!found) {
      // Keeps the first lookup error, so the final message is about the preferred program.
      if (!first_failure) first_failure = std::move(found.error());
      continue;
    }
    if (auto started = platform::start_detached_program(*found, candidate.arguments); !started) {
      return std::unexpected("unable to open system settings: " + started.error().message);
    }
    return std::string(kNullReply);
  }
  // Reached only when every lookup has failed. The list is not empty here, so first_failure is set
  // and may be dereferenced.
  return std::unexpected("unable to open system settings: " + first_failure->message);
}

}  // namespace corvanta::commands
