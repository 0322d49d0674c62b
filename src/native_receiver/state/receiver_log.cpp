#include "native_receiver/state/receiver_log.h"

#include <cstdio>
#include <span>
#include <string>
#include <system_error>

#include <fcntl.h>

#include "logs/log_append.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/receiver_state.h"
#include "platform/env.h"
#include "platform/folders_below_root.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::state {
namespace {

void append_to_log_file(const std::filesystem::path& backup_root, std::string_view message) {
  std::error_code ec;
  if (!std::filesystem::is_directory(backup_root, ec)) return;
  const std::filesystem::path log_path = receiver_log_path(backup_root);
  if (!platform::create_folders_below_root(backup_root, log_path.parent_path())) return;
  std::string text;
  text.reserve(message.size() + 24);
  text.append("[").append(platform::format_utc_now()).append("] ").append(message).append("\n");
  logs::append_to_log(log_path, text);
}

void echo_to_stderr(std::string_view message) {
  // One write, so echoes of different threads do not mix; lost when there is no
  // usable standard error.
  std::string echo;
  echo.reserve(kReceiverLogEchoPrefix.size() + message.size() + 1);
  echo.append(kReceiverLogEchoPrefix).append(message).append("\n");
  std::fwrite(echo.data(), 1, echo.size(), stderr);
}

}  // namespace

void append_receiver_log(const std::filesystem::path& backup_root, const LogLine& line) {
  append_to_log_file(backup_root, line.text());
  echo_to_stderr(line.text());
}

void append_receiver_log(const NativeReceiverState& state, const LogLine& line) {
  // A folder no longer on the device it started on is the bare mount point of an
  // unmounted drive: the line must not create a metadata folder there.
  if (ensure_backup_folder_available(state.backup_root, state.backup_root_device)) {
    append_to_log_file(state.backup_root, line.text());
  }
  echo_to_stderr(line.text());
}

}  // namespace corvanta::native_receiver::state
