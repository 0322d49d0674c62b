// Choosing a backup folder through the shell's folder dialog, and the folder
// grant for a phone that this platform does not offer.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_spec.h"
#include "file_dialogs/file_dialog.h"

namespace corvanta::commands {

inline constexpr std::string_view kDefaultFolderDialogTitle = "Choose a Corvanta backup directory";
inline constexpr std::string_view kFileDialogsUnavailable = "file dialogs are not available";
inline constexpr std::string_view kDirectoryAccessUnsupported =
    "Backup directory access is not supported on this platform";

// The dialogs the shell installed, or kFileDialogsUnavailable.
[[nodiscard]] std::expected<file_dialogs::FileDialogService*, std::string> installed_file_dialogs(
    const CommandContext& context);

// Shows the folder dialog and waits on the calling thread. With a space id the
// space is looked up first (no dialog when that fails) and the dialog starts in
// its folder. A title that is blank after trimming gives the default; any other is
// shown as it is. The chosen path as text (invalid UTF-8 replaced), nothing when
// cancelled, or "unable to read selected folder path: {cause}".
[[nodiscard]] std::expected<std::optional<std::string>, std::string> pick_backup_directory(
    file_dialogs::FileDialogService& dialogs, const std::optional<std::string>& title,
    const std::optional<std::string>& space_id);

// Arguments: app, title, spaceId. The path as a JSON text, or null.
CommandResult choose_backup_directory_body(const CommandArgs& args, const CommandContext& context);

// Arguments: app, spaceId, clientDeviceId, pickerTitle, receiverSessions. Always
// kDirectoryAccessUnsupported; nothing is shown, asked or changed.
CommandResult grant_backup_directory_access_body(const CommandArgs& args, const CommandContext& context);

}  // namespace corvanta::commands
