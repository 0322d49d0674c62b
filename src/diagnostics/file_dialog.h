// The save dialog as a service, so that the export can ask for a path without
// knowing the toolkit: the desktop shell gives the GTK one, tests a scripted one.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvanta::diagnostics {

struct SaveDialogRequest {
  std::string title;
  std::string suggested_file_name;
  std::string filter_name;
  std::vector<std::string> filter_extensions;  // without the dot
  std::string parent_window_label;             // used when such a window exists
  bool confirm_overwrite = true;
};

// What the user chose: a plain path, or a URI as some dialogs give it.
struct SaveDialogAnswer {
  enum class Kind { kPath, kUri };
  Kind kind = Kind::kPath;
  std::string text;
};

class FileDialogService {
 public:
  virtual ~FileDialogService() = default;
  // Shows the dialog and blocks the calling thread (never the toolkit's main
  // loop) until the user answers; nothing when cancelled.
  virtual std::optional<SaveDialogAnswer> show_save_dialog(const SaveDialogRequest& request) = 0;
};

}  // namespace corvanta::diagnostics
