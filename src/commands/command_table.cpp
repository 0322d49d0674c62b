#include "commands/command_table.h"

#include <vector>

#include "commands/backup_directory_access.h"
#include "commands/downloads_page.h"
#include "commands/reply_json.h"

namespace corvanta::commands {
namespace {

CommandResult desktop_name_body(const CommandArgs&, const CommandContext&) {
  return text_reply(kDesktopName);
}

// Giving a phone access to a folder of its backup space is not supported on this
// platform; the arguments are read only so that a malformed call fails as such.
CommandResult get_backup_directory_access_body(const CommandArgs&, const CommandContext&) {
  return serialize_backup_directory_access(BackupDirectoryAccess{});
}

CommandResult open_corvanta_downloads_body(const CommandArgs&, const CommandContext&) {
  auto opened = open_corvanta_downloads();
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::string(kNullReply);
}

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> rows = {
      sync_command("desktop_name", {}, desktop_name_body),
      sync_command("get_backup_directory_access", {text("spaceId"), text("clientDeviceId"), managed("receiverSessions")}, get_backup_directory_access_body),
      sync_command("open_corvanta_downloads", {}, open_corvanta_downloads_body),
  };
  return rows;
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

}  // namespace corvanta::commands
