/*
 * Shows native file choosers for callers on other threads and hands each answer back through a
 * promise. run_dialog posts a PendingDialog to the default main context and blocks on its future;
 * show_on_main_loop builds and shows the chooser there, and on_response delivers the result.
 * Ownership of the PendingDialog travels as a raw pointer through these callbacks until
 * on_response takes it back.
 */
#include "desktop_lifecycle/gtk_file_dialogs.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

namespace corvanta::desktop_lifecycle {
namespace {

using file_dialogs::DialogAnswer;

// One dialog's life: built on the main loop's thread, answered there, and
// handed back to the waiting caller through the promise.
struct PendingDialog {
  // Runs on the main loop's thread, so the GTK calls inside it are made there and not in the
  // caller's thread.
  std::function<GtkFileChooserNative*()> build;
  std::promise<std::optional<DialogAnswer>> answer;
};

// Nothing when the chooser has no file. The GFile and the path or URI string belong to this
// function, so each is released after its text has been copied.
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

// Any response other than accept, such as cancelling or closing the dialog, answers with nullopt.
// The promise is set on each of these ways, since the caller would otherwise wait forever.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  std::optional<DialogAnswer> answer;
  if (response == GTK_RESPONSE_ACCEPT) answer = chosen_file(GTK_FILE_CHOOSER(dialog));
  pending->answer.set_value(std::move(answer));
  gtk_native_dialog_destroy(dialog);
  // Drops the reference that creating the native chooser gave to build's caller; destroying the
  // dialog does not release it.
  g_object_unref(dialog);
}

gboolean show_on_main_loop(gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  GtkFileChooserNative* dialog = pending->build();
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  // Run once only: a second call would build another dialog on a PendingDialog that on_response
  // may have freed.
  return G_SOURCE_REMOVE;
}

std::optional<DialogAnswer> run_dialog(std::function<GtkFileChooserNative*()> build) {
  auto pending = std::make_unique<PendingDialog>();
  pending->build = std::move(build);
  // The future must be taken before release() gives the PendingDialog away, because the main loop
  // may answer and free it before this function goes on.
  std::future<std::optional<DialogAnswer>> answer = pending->answer.get_future();
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, show_on_main_loop, pending.release(), nullptr);
  return answer.get();
}

}  // namespace

GtkFileDialogs::GtkFileDialogs(WindowFinder find_window) : find_window_(std::move(find_window)) {}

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
  // Capturing this is sound because the calling member function stays blocked until the answer
  // arrives, after build has run. The request is copied into the closure.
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
        // The extension comes without its dot: "zip" gives the pattern "*.zip".
        gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    return dialog;
  });
}

}  // namespace corvanta::desktop_lifecycle
