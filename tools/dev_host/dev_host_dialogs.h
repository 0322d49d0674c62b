// The file dialogs of the development host: answers scripted by the tests in one
// first-in, first-out queue, and a record of every dialog a command asked for.
//
//   POST /__dev/dialogs/answers  {"answers":["/some/path", null, ...]}  appends; replies null
//   GET  /__dev/dialogs/requests  every dialog so far, oldest first:
//        {"kind":"folder"|"save","title":…,"start_directory":…|null,"suggested_name":…|null}
//
// Each dialog takes the next answer; null, or an empty queue, is a cancel. An
// answer of the form "scheme://…" is handed over as a URI, as a toolkit dialog
// gives a chosen file that has no local path.
#pragma once

#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_dialogs/file_dialog.h"

namespace corvanta::dev_host {

class ScriptedDialogs : public file_dialogs::FileDialogService {
 public:
  std::optional<file_dialogs::DialogAnswer> show_folder_dialog(const file_dialogs::FolderDialogRequest& request) override;
  std::optional<file_dialogs::DialogAnswer> show_save_dialog(const file_dialogs::SaveDialogRequest& request) override;

  // The body of POST /__dev/dialogs/answers; nothing is queued when it is not
  // an object whose `answers` holds only texts and nulls.
  [[nodiscard]] std::expected<void, std::string> add_answers(std::string_view body);
  // The reply of GET /__dev/dialogs/requests.
  [[nodiscard]] std::string requests_json() const;

 private:
  std::optional<file_dialogs::DialogAnswer> take(std::string request_json);

  mutable std::mutex mutex_;
  // Guarded by mutex_:
  std::deque<std::optional<std::string>> answers_;
  std::vector<std::string> requests_;  // each a JSON object
};

}  // namespace corvanta::dev_host
