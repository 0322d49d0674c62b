// A shell whose file dialogs answer from a script and record what they were
// asked, for the commands that show dialogs.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_spec.h"
#include "file_dialogs/file_dialog.h"

namespace corvanta::commands::testing {

struct AskedDialog {
  std::string kind;  // "folder" or "save"
  std::string title;
  std::optional<std::string> start_directory;
  std::string suggested_name;
};

// One object is both the shell and its dialog service. Folder and save dialogs draw on the same
// queue, so a test must queue answers in the order the command will show its dialogs. The mutex
// lets a command ask from another thread while the test queues answers or reads asked().
class ScriptedDialogShell : public CommandShell, public file_dialogs::FileDialogService {
 public:
  file_dialogs::FileDialogService* file_dialogs() const override {
    // The accessor is const but hands out a mutable service, so an instance must not itself be
    // declared const.
    return const_cast<ScriptedDialogShell*>(this);
  }

  // Queues an answer: a path, or nothing for a cancel.
  void answer(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    if (path) {
      answers_.push_back(file_dialogs::DialogAnswer{file_dialogs::DialogAnswer::Kind::kPath, *path});
    } else {
      answers_.push_back(std::nullopt);
    }
  }
  std::vector<AskedDialog> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  std::optional<file_dialogs::DialogAnswer> show_folder_dialog(const file_dialogs::FolderDialogRequest& request) override {
    // Stays empty when the request names no directory, which a test can tell apart from an empty
    // path.
    std::optional<std::string> start;
    if (request.start_directory) start = request.start_directory->native();
    return take(AskedDialog{"folder", request.title, start, {}});
  }
  std::optional<file_dialogs::DialogAnswer> show_save_dialog(const file_dialogs::SaveDialogRequest& request) override {
    return take(AskedDialog{"save", request.title, std::nullopt, request.suggested_file_name});
  }

 private:
  std::optional<file_dialogs::DialogAnswer> take(AskedDialog asked) {
    std::lock_guard lock(mutex_);
    asked_.push_back(std::move(asked));
    // A dialog with no answer left behaves as cancelled instead of waiting, and it has already
    // been recorded.
    if (answers_.empty()) return std::nullopt;
    auto next = answers_.front();
    answers_.pop_front();
    return next;
  }

  mutable std::mutex mutex_;
  std::deque<std::optional<file_dialogs::DialogAnswer>> answers_;
  std::vector<AskedDialog> asked_;
};

}  // namespace corvanta::commands::testing
