/*
 * Runs the shell's folder dialog for a command and turns the answer into reply text.
 * choose_backup_directory_body gets the dialog service first, hands the optional title and space
 * id to pick_backup_directory, and replies with the path or null. Errors travel up as plain text,
 * while a cancelled dialog is a success without a value. The folder grant fails at once and does
 * not look at its arguments.
 */
#include "commands/folder_choice.h"

#include "commands/reply_json.h"
#include "desktop/settings_file.h"
#include "native_receiver/state/utf8_text.h"
#include "platform/text_trim.h"

namespace corvanta::commands {

std::expected<file_dialogs::FileDialogService*, std::string> installed_file_dialogs(const CommandContext& context) {
  // A missing shell and a shell without dialogs give the same error, so a success never holds a
  // null pointer and callers may dereference it.
  file_dialogs::FileDialogService* dialogs = context.app.shell == nullptr ? nullptr : context.app.shell->file_dialogs();
  if (dialogs == nullptr) return std::unexpected(std::string(kFileDialogsUnavailable));
  return dialogs;
}

std::expected<std::optional<std::string>, std::string> pick_backup_directory(
    file_dialogs::FileDialogService& dialogs, const std::optional<std::string>& title,
    const std::optional<std::string>& space_id) {
  file_dialogs::FolderDialogRequest request;
  if (space_id) {
    auto space = desktop::find_backup_space(*space_id);
    if (!space) return std::unexpected(std::move(space.error()));
    request.start_directory = std::filesystem::path(space->path);
  }
  // Trimming only decides which title is used; a title with spaces around it is shown with them.
  const bool titled = title && !platform::trim_unicode(*title).empty();
  request.title = titled ? *title : std::string(kDefaultFolderDialogTitle);
  std::optional<file_dialogs::DialogAnswer> answer = dialogs.show_folder_dialog(request);
  if (!answer) return std::nullopt;
  auto path = file_dialogs::dialog_answer_local_path(*answer);
  if (!path) return std::unexpected("unable to read selected folder path: " + path.error());
  return native_receiver::state::lossy_utf8(path->native());
}

CommandResult choose_backup_directory_body(const CommandArgs& args, const CommandContext& context) {
  auto dialogs = installed_file_dialogs(context);
  if (!dialogs) return std::unexpected(std::move(dialogs.error()));
  auto picked = pick_backup_directory(**dialogs, args.optional_text(1), args.optional_text(2));
  if (!picked) return std::unexpected(std::move(picked.error()));
  if (!*picked) return std::string(kNullReply);
  return text_reply(**picked);
}

CommandResult grant_backup_directory_access_body(const CommandArgs&, const CommandContext&) {
  return std::unexpected(std::string(kDirectoryAccessUnsupported));
}

}  // namespace corvanta::commands
