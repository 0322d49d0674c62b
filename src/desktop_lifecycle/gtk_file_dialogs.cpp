#include "desktop_lifecycle/gtk_file_dialogs.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace corvanta::desktop_lifecycle {

using file_dialogs::DialogAnswer;

// One dialog's life: built on the main loop's thread, answered there (or by the
// exit), and handed back to the waiting caller through the promise.
struct PendingFileDialog {
  std::function<GtkFileChooserNative*()> build;
  std::promise<std::optional<DialogAnswer>> answer;
  GtkFileChooserNative* dialog = nullptr;  // once shown; main loop's thread only
};

// The dialogs asked for and not yet answered. Shared with the main loop's
// callbacks, which may run after the service is gone.
struct OpenFileDialogs {
  std::mutex mutex;
  bool closed = false;  // the exit: every dialog cancels
  std::set<std::shared_ptr<PendingFileDialog>> pending;  // asked for, not yet answered

  // The first answer counts; false when it was answered already.
  bool answer(const std::shared_ptr<PendingFileDialog>& dialog, std::optional<DialogAnswer> value) {
    {
      std::lock_guard lock(mutex);
      if (pending.erase(dialog) == 0) return false;
    }
    dialog->answer.set_value(std::move(value));
    return true;
  }
};

namespace {

using Pending = PendingFileDialog;
using Open = OpenFileDialogs;

// What a main-loop callback holds: the dialog and the set it belongs to.
struct Handle {
  std::shared_ptr<Open> open;
  std::shared_ptr<Pending> pending;
};

std::optional<DialogAnswer> chosen_file(GtkFileChooser* chooser) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (file == nullptr) return std::nullopt;
  std::optional<DialogAnswer> answer;
  if (char* path = g_file_get_path(file)) {
    answer = DialogAnswer{DialogAnswer::Kind::kPath, path};
    g_free(path);
  } else {
    // No local path (a remote location): the URI says what it was.
    char* uri = g_file_get_uri(file);
    answer = DialogAnswer{DialogAnswer::Kind::kUri, uri != nullptr ? uri : ""};
    g_free(uri);
  }
  g_object_unref(file);
  return answer;
}

void destroy_dialog(GtkFileChooserNative* dialog) {
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
  g_object_unref(dialog);
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* handle = static_cast<Handle*>(data);
  std::optional<DialogAnswer> answer;
  if (response == GTK_RESPONSE_ACCEPT) answer = chosen_file(GTK_FILE_CHOOSER(dialog));
  // Destroyed by whoever answers: an exit that closed it first owns it.
  if (handle->open->answer(handle->pending, std::move(answer))) {
    handle->pending->dialog = nullptr;
    g_signal_handlers_disconnect_by_data(dialog, handle);
    destroy_dialog(GTK_FILE_CHOOSER_NATIVE(dialog));
  }
}

gboolean show_on_main_loop(gpointer data) {
  auto* handle = static_cast<Handle*>(data);
  {
    std::lock_guard lock(handle->open->mutex);
    if (!handle->open->pending.contains(handle->pending)) return G_SOURCE_REMOVE;  // answered by the exit
  }
  GtkFileChooserNative* dialog = handle->pending->build();
  handle->pending->dialog = dialog;
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Handle(*handle),
                        [](gpointer data, GClosure*) { delete static_cast<Handle*>(data); }, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

GtkFileDialogs::GtkFileDialogs(WindowFinder find_window)
    : find_window_(std::move(find_window)), open_(std::make_shared<Open>()) {}

GtkFileDialogs::~GtkFileDialogs() = default;

std::optional<DialogAnswer> GtkFileDialogs::run_dialog(std::function<GtkFileChooserNative*()> build) {
  auto pending = std::make_shared<PendingFileDialog>();
  pending->build = std::move(build);
  std::future<std::optional<DialogAnswer>> answer = pending->answer.get_future();
  {
    std::lock_guard lock(open_->mutex);
    if (open_->closed) return std::nullopt;
    open_->pending.insert(pending);
  }
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, show_on_main_loop, new Handle{open_, pending},
                             [](gpointer data) { delete static_cast<Handle*>(data); });
  return answer.get();
}

void GtkFileDialogs::close_all() {
  std::set<std::shared_ptr<PendingFileDialog>> pending;
  {
    std::lock_guard lock(open_->mutex);
    open_->closed = true;
    pending.swap(open_->pending);
  }
  for (const std::shared_ptr<PendingFileDialog>& dialog : pending) {
    if (GtkFileChooserNative* shown = std::exchange(dialog->dialog, nullptr)) {
      g_signal_handlers_disconnect_matched(shown, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                           reinterpret_cast<gpointer>(on_response), nullptr);
      destroy_dialog(shown);
    }
    dialog->answer.set_value(std::nullopt);
  }
}

std::optional<DialogAnswer> GtkFileDialogs::show_folder_dialog(const file_dialogs::FolderDialogRequest& request) {
  return run_dialog([request] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    if (request.start_directory) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), request.start_directory->c_str());
    }
    return dialog;
  });
}

std::optional<DialogAnswer> GtkFileDialogs::show_save_dialog(const file_dialogs::SaveDialogRequest& request) {
  return run_dialog([this, request] {
    GtkWindow* owner = find_window_ ? find_window_(request.parent_window_label) : nullptr;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(request.title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), owner != nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, request.confirm_overwrite);
    gtk_file_chooser_set_current_name(chooser, request.suggested_file_name.c_str());
    if (!request.filter_extensions.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, request.filter_name.c_str());
      for (const std::string& extension : request.filter_extensions) {
        gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    return dialog;
  });
}

}  // namespace corvanta::desktop_lifecycle
