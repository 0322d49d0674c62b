/*
 * Checks that a backup root can be used, and finds or removes the index files of older layouts.
 * Finding and removing share one list of candidates and one test for regular files, so a file that
 * is found is also one that removal covers.
 */
#include "native_receiver/state/backup_layout.h"

#include <array>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "native_receiver/state/utf8_text.h"
#include "platform/io_error.h"

namespace corvanta::native_receiver::state {
namespace {

// The order matters: the file in the metadata folder wins when both exist.
std::array<std::filesystem::path, 2> legacy_index_files(const std::filesystem::path& backup_root) {
  return {metadata_dir(backup_root) / kLegacyMetadataIndexFileName,
          backup_root / kLegacyRootIndexFileName};
}

bool is_regular_file_no_follow(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, not its target. A failed query yields a type other
  // than regular, so it counts as no file.
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

}  // namespace

std::expected<void, std::string> ensure_backup_folder_available(
    const std::filesystem::path& backup_root) {
  std::error_code ec;
  if (std::filesystem::is_directory(backup_root, ec)) return {};
  return std::unexpected(std::string(kBackupFolderUnavailable));
}

std::expected<void, std::string> ensure_backup_folder_available(const std::filesystem::path& backup_root,
                                                               std::optional<dev_t> recorded_device) {
  if (auto available = ensure_backup_folder_available(backup_root); !available) return available;
  if (!recorded_device) return {};
  struct stat folder {};
  // The path may still be a folder after its drive is gone, so only the device number tells the
  // two apart. A failing stat counts as unavailable.
  if (::stat(backup_root.c_str(), &folder) == 0 && folder.st_dev == *recorded_device) return {};
  return std::unexpected(std::string(kBackupFolderUnavailable));
}

std::optional<std::filesystem::path> find_legacy_receiver_index_file(
    const std::filesystem::path& backup_root) {
  for (const std::filesystem::path& path : legacy_index_files(backup_root)) {
    if (is_regular_file_no_follow(path)) return path;
  }
  return std::nullopt;
}

std::expected<void, std::string> remove_legacy_receiver_index_files(
    const std::filesystem::path& backup_root) {
  // The error text speaks of a committed migration, so call this only after the new index has been
  // committed.
  for (const std::filesystem::path& path : legacy_index_files(backup_root)) {
    if (!is_regular_file_no_follow(path)) continue;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return std::unexpected(
          fmt::format("receiver index migration committed but legacy index cleanup failed at {}: {}",
                      lossy_utf8(path.native()), platform::io_error_from_errno(ec.value()).message));
    }
  }
  return {};
}

}  // namespace corvanta::native_receiver::state
