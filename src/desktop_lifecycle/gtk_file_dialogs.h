// The file dialogs of the program: GTK's native choosers (GtkFileChooserNative,
// which goes through the xdg-desktop-portal FileChooser where the portal is in
// use). A command's task calls in from its own thread; the dialog is created and
// shown on the GLib main context's thread, and the caller waits for the answer.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "file_dialogs/file_dialog.h"

typedef struct _GtkWindow GtkWindow;

namespace corvanta::desktop_lifecycle {

class GtkFileDialogs : public file_dialogs::FileDialogService {
 public:
  // Finds the window a dialog names as its owner; runs on the main loop's thread.
  // Null, or a finder that finds none, leaves the dialog without an owner.
  using WindowFinder = std::function<GtkWindow*(std::string_view label)>;

  explicit GtkFileDialogs(WindowFinder find_window = {});
  GtkFileDialogs(const GtkFileDialogs&) = delete;
  GtkFileDialogs& operator=(const GtkFileDialogs&) = delete;

  // Requires: GTK is initialised, the default main context is run by its loop
  // thread, and the caller is another thread (it waits until the user answers).
  std::optional<file_dialogs::DialogAnswer> show_folder_dialog(const file_dialogs::FolderDialogRequest& request) override;
  std::optional<file_dialogs::DialogAnswer> show_save_dialog(const file_dialogs::SaveDialogRequest& request) override;

 private:
  WindowFinder find_window_;
};

}  // namespace corvanta::desktop_lifecycle
