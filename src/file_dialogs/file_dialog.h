// The file dialogs as a service, so that commands can ask for a folder or a save
// path without knowing the toolkit: the desktop shell gives the GTK one, the
// development host and tests a scripted one.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::file_dialogs {

struct FolderDialogRequest {
  std::string title;
  std::optional<std::filesystem::path> start_directory;  // the dialog's default otherwise
};

struct SaveDialogRequest {
  std::string title;
  std::string suggested_file_name;
  std::string filter_name;
  std::vector<std::string> filter_extensions;  // without the dot
  std::string parent_window_label;             // used when such a window exists
  bool confirm_overwrite = true;
};

// What the user chose: a plain path, or a URI as some dialogs give it for a file
// that has no local path.
struct DialogAnswer {
  enum class Kind { kPath, kUri };
  Kind kind = Kind::kPath;
  std::string text;
};

class FileDialogService {
 public:
  virtual ~FileDialogService() = default;
  // Each shows its dialog and blocks the calling thread (never the toolkit's main
  // loop) until the user answers; nothing when cancelled. Callable from any
  // thread, several at once.
  virtual std::optional<DialogAnswer> show_folder_dialog(const FolderDialogRequest& request) = 0;
  virtual std::optional<DialogAnswer> show_save_dialog(const SaveDialogRequest& request) = 0;
};

// The answer as a local path: a path as it is, a file URL of this computer
// (no host, or "localhost") decoded; otherwise the cause as text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> dialog_answer_local_path(
    const DialogAnswer& answer);

}  // namespace corvanta::file_dialogs
