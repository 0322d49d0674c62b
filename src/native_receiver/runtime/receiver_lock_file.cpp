/*
 * Opens the lock file in a backup folder's metadata folder and takes an exclusive flock on it
 * without waiting. open_lock_file creates and checks the folder and the file first, then
 * lock_backup_folder locks the descriptor it gets back. The caller owns the returned descriptor
 * and holds the lock as long as that stays open.
 */
#include "native_receiver/runtime/receiver_lock_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>


#include "native_receiver/state/backup_layout.h"
#include "platform/folders_below_root.h"
#include "platform/io_error.h"

namespace corvanta::native_receiver::runtime {

namespace {

std::string errno_text(int code) { return platform::io_error_from_errno(code).message; }

std::expected<platform::UniqueFd, std::string> open_lock_file(const std::filesystem::path& backup_root) {
  const std::filesystem::path metadata = state::metadata_dir(backup_root);
  struct stat info {};
  if (auto made = platform::create_folders_below_root(backup_root, metadata); !made) {
    // A link in place of the metadata folder is refused by the check below, not here.
    const bool is_link = ::lstat(metadata.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    if (!is_link) return std::unexpected(made.error().message);
  }

  // lstat does not follow a link, so even a link to a real folder fails the folder test and is
  // refused.
  if (::lstat(metadata.c_str(), &info) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected("invalid backup metadata directory");

  const std::filesystem::path lock_path = metadata / state::kLockFileName;
  if (::lstat(lock_path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) return std::unexpected("invalid backup receiver lock file");
  } else if (errno != ENOENT) {
    // A missing file is fine, as the open below creates it; another error ends the attempt.
    return std::unexpected(errno_text(errno));
  }
  // O_NOFOLLOW closes the gap between the check and the open.
  platform::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) {
    // A link put there after the check makes the open fail with ELOOP and gets the same message as
    // one the check finds.
    if (errno == ELOOP) return std::unexpected("invalid backup receiver lock file");
    return std::unexpected(errno_text(errno));
  }
  return fd;
}

}  // namespace

std::expected<platform::UniqueFd, std::string> lock_backup_folder(const std::filesystem::path& backup_root) {
  auto fd = open_lock_file(backup_root);
  if (!fd) return std::unexpected("unable to open backup receiver lock: " + fd.error());
  for (;;) {
    // Moving the descriptor out keeps the lock; on the error paths it is closed as fd goes out of
    // scope.
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) == 0) return std::move(*fd);
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::unexpected(std::string(kReceiverFolderInUse));
    return std::unexpected("unable to lock backup folder: " + errno_text(errno));
  }
}

}  // namespace corvanta::native_receiver::runtime
