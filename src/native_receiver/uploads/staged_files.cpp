/*
 * Deletes the staged files of the given records, then the folders that held them. Paths that are
 * not strictly below the staging root are skipped. Failures are logged and the work goes on; the
 * caller gets no result.
 */
#include "native_receiver/uploads/staged_files.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "native_receiver/state/path_containment.h"
#include "native_receiver/state/receiver_log.h"
#include "platform/io_error.h"

namespace corvanta::native_receiver::uploads {
namespace {

std::string_view errno_kind_name(int code) {
  return platform::io_error_kind_name(platform::io_error_kind_from_errno(code));
}

// Below the folder, and not the folder itself.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  return state::path_is_within(path, folder) && !state::path_is_within(folder, path);
}

}  // namespace

void remove_staged_upload_files(const state::NativeReceiverState& state,
                                const std::vector<state::NativeResource>& records) {
  // A set, so a folder shared by several records is removed once, after all their files.
  std::set<std::filesystem::path> folders;
  for (const state::NativeResource& record : records) {
    // Resolves ".." in the text alone, so "<root>/../x" is seen as outside.
    std::filesystem::path file = std::filesystem::path(record.temp_path).lexically_normal();
    if (!is_inside(file, state.staging_root)) continue;
    // A file that is already gone counts as removed, so a repeated call is quiet.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      // Saved at once, since later calls may overwrite errno.
      int code = errno;
      state::append_receiver_log(
          state,
          state::LogLine("staging_cleanup_warning operation=remove_file resource_id={} error_kind={}",
                      state::log_text(record.resource_id), state::log_text(errno_kind_name(code))));
    }
    folders.insert(file.parent_path());
  }
  for (const std::filesystem::path& folder : folders) {
    // The staging folder itself stays; only an upload's own folder goes.
    if (!is_inside(folder, state.staging_root)) continue;
    // Removes only an empty folder; one that still holds files stays and is logged.
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) {
      int code = errno;
      state::append_receiver_log(
          state,
          state::LogLine("staging_cleanup_warning operation=remove_upload_directory error_kind={}",
                      state::log_text(errno_kind_name(code))));
    }
  }
}

}  // namespace corvanta::native_receiver::uploads
