/*
 * Tests whether a backup folder can be used, at two depths. The light test looks for the directory
 * and compares its volume with the recorded one; the deep test also creates, writes and removes a
 * probe file. The remaining functions pick the folder to test and turn the light test's yes or no
 * into the error type their caller needs.
 */
#include "desktop/backup_folder_checks.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "native_receiver/state/backup_layout.h"
#include "platform/text_trim.h"

namespace corvanta::desktop {
namespace {

namespace state = native_receiver::state;

constexpr std::string_view kProbeBytes = "corvanta";

// Shared by all threads so that probes running at once in one process get different names; relaxed
// order is enough because only uniqueness matters. In process 4120 the first two probes end in
// ".4120.0" and ".4120.1".
std::atomic<std::uint64_t> probe_counter{0};

// Uses the overload that does not throw, so a path that cannot be examined counts as no directory.
bool names_directory(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::expected<void, std::string> validate_backup_directory(std::string_view path) {
  std::string_view trimmed = platform::trim_unicode(path);
  if (trimmed.empty()) return std::unexpected(std::string(kBackupDirectoryRequired));
  const std::filesystem::path folder{std::string(trimmed)};
  if (!names_directory(folder)) return std::unexpected(std::string(kBackupDirectoryMissing));

  const std::filesystem::path probe =
      folder / fmt::format(".corvanta_write_test.{}.{}", ::getpid(),
                           probe_counter.fetch_add(1, std::memory_order_relaxed));
  // With O_EXCL an existing file of this name makes the open fail instead of being overwritten, so
  // the unlink calls below remove only a file created here.
  platform::UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return std::unexpected("backup directory is not writable: " + platform::io_error_from_errno(errno).to_string());
  }
  if (auto written = platform::write_all(fd.get(), std::as_bytes(std::span(kProbeBytes))); !written) {
    fd.reset();
    (void)::unlink(probe.c_str());
    // The write error was stored before the cleanup, so a failing unlink cannot replace it in the
    // message.
    return std::unexpected("backup directory is not writable: " + written.error().to_string());
  }
  fd.reset();
  if (::unlink(probe.c_str()) != 0) {
    return std::unexpected("unable to clean up backup directory test file: " +
                           platform::io_error_from_errno(errno).to_string());
  }
  return {};
}

bool backup_folder_is_available(const std::filesystem::path& path,
                                const std::optional<platform::VolumeIdentity>& recorded) {
  if (!state::ensure_backup_folder_available(path)) return false;
  if (!recorded) return true;
  auto now = platform::env().volume_identity(path);
  // When an identity was recorded, one that cannot be read now counts as a mismatch.
  return now && *now == *recorded;
}

std::expected<void, std::string> check_backup_space_available(const BackupSpace& space) {
  if (backup_folder_is_available(std::filesystem::path(space.path), space.volume_uuid)) return {};
  return std::unexpected(std::string(state::kBackupFolderUnavailable));
}

std::expected<void, std::string> check_primary_backup_folder_available(const DesktopSettings& settings) {
  if (!settings.backup_spaces.empty()) return check_backup_space_available(settings.backup_spaces.front());
  std::string_view root = platform::trim_unicode(settings.backup_root);
  // A confirmed root that is blank fails too, since an empty path is no directory; an unconfirmed
  // root passes unexamined.
  if (settings.backup_root_confirmed && !names_directory(std::filesystem::path(std::string(root)))) {
    return std::unexpected(std::string(state::kBackupFolderUnavailable));
  }
  return {};
}

std::expected<void, native_receiver::api::ApiError> check_backup_storage_available(
    const std::filesystem::path& path, const std::optional<platform::VolumeIdentity>& recorded) {
  if (backup_folder_is_available(path, recorded)) return {};
  return std::unexpected(native_receiver::api::ApiError{
      std::string(state::kBackupFolderUnavailable), std::string_view("backup_storage_unavailable"), 503});
}

}  // namespace corvanta::desktop
